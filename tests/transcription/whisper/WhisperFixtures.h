/*
 * Locates reference fixtures under whisper-ref in the fixture root and reads them as raw f32
 * values, a JSON object or WAV samples. Each reader returns an empty result when the file cannot
 * be opened.
 */
#pragma once
// Access to the reference fixtures of the recognizer: audio, raw f32 arrays, result.json.

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <cstring>
#include <vector>

namespace whisper_fixtures {

inline QString path(const QString& rel)
{
    // A set KAVRIN_FIXTURES_DIR environment variable overrides the compiled-in directory.
    const QByteArray env = qgetenv("KAVRIN_FIXTURES_DIR");
    const QString root = env.isEmpty() ? QStringLiteral(KAVRIN_FIXTURES_DIR) : QString::fromLocal8Bit(env);
    return root + QStringLiteral("/whisper-ref/") + rel;
}

inline std::vector<float> readF32(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = f.readAll();
    // Values are read in native byte order, and a trailing partial float is dropped.
    std::vector<float> out(std::size_t(bytes.size()) / 4);
    std::memcpy(out.data(), bytes.constData(), out.size() * 4);
    return out;
}

inline QJsonObject readJson(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // Unparsable JSON or a top level that is not an object gives an empty object.
    return QJsonDocument::fromJson(f.readAll()).object();
}

// 16-bit PCM mono WAV as int16 / 32768, walking the chunks (some files carry LIST chunks).
inline std::vector<float> readWav(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray b = f.readAll();
    auto u32 = [&](qsizetype at) {
        quint32 v;
        std::memcpy(&v, b.constData() + at, 4);
        return v;
    };
    // The scan skips the 12-byte RIFF header to reach the first chunk.
    qsizetype at = 12;
    while (at + 8 <= b.size()) {
        const QByteArray id = b.mid(at, 4);
        const qsizetype size = qsizetype(u32(at + 4));
        if (id == "data") {
            // The count is clamped to the bytes present, so a truncated file yields the samples it
            // holds.
            const qsizetype n = std::min(size, b.size() - at - 8) / 2;
            std::vector<float> out(static_cast<std::size_t>(n));
            for (qsizetype i = 0; i < n; ++i) {
                qint16 v;
                std::memcpy(&v, b.constData() + at + 8 + 2 * i, 2);
                out[std::size_t(i)] = float(v) / 32768.0f;
            }
            return out;
        }
        // Chunks are padded to even length: a 5-byte chunk at 12 moves the scan to 26.
        at += 8 + size + (size & 1);
    }
    return {};
}

inline float maxAbsDiff(const std::vector<float>& a, const std::vector<float>& b)
{
    // Only the common prefix is compared, and an empty input gives 0.
    float m = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        m = std::max(m, std::abs(a[i] - b[i]));
    return m;
}

} // namespace whisper_fixtures
