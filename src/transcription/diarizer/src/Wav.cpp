/*
 * Reads a WAV file into memory and turns it into mono float samples. It walks the RIFF chunks that
 * follow the 12-byte header, takes the format fields from the "fmt " chunk and stops at the first
 * "data" chunk. It then decodes interleaved 16-, 24- or 32-bit integer PCM or 32-bit float frames
 * and averages the channels of each frame. readWav16kMono builds on readWav and resamples the
 * result to 16 kHz unless the file already has that rate.
 */
#include "kavrin/diarizer/Wav.h"

#include "kavrin/diarizer/Errors.h"
#include "kavrin/diarizer/Features.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

namespace kavrin::diarization {
namespace {

// Little-endian reads. The top byte is widened to 32 bits before the 24-bit shift so that a high
// bit of 1 does not land in the sign bit of an int.
std::uint32_t u32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24); }
std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

} // namespace

WavAudio readWav(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw AudioError("Cannot open audio file " + path);
    const std::vector<unsigned char> b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
        throw AudioError(path + " is not a WAV file");
    int format = 0, channels = 0, bits = 0;
    WavAudio audio;
    const unsigned char* data = nullptr;
    std::size_t dataSize = 0;
    // Each chunk needs an 8-byte header: a four-byte id, then a four-byte length. A trailing
    // fragment shorter than that ends the walk.
    for (std::size_t pos = 12; pos + 8 <= b.size();) {
        const std::uint32_t size = u32(b.data() + pos + 4);
        const unsigned char* body = b.data() + pos + 8;
        const std::size_t avail = b.size() - pos - 8;
        // A "fmt " chunk too short for its 16 basic bytes is skipped like any unknown chunk, so
        // the format fields stay 0 and the file is refused below.
        if (std::memcmp(b.data() + pos, "fmt ", 4) == 0 && size >= 16 && avail >= 16) {
            format = u16(body);
            channels = u16(body + 2);
            audio.sampleRate = static_cast<int>(u32(body + 4));
            bits = u16(body + 14);
            if (format == 0xFFFE && size >= 40 && avail >= 40)
                format = u16(body + 24); // extensible: the sub-format's first two bytes
        } else if (std::memcmp(b.data() + pos, "data", 4) == 0) {
            data = body;
            dataSize = std::min<std::size_t>(size, avail); // a truncated file keeps what is there
            break;
        }
        // Chunk bodies are padded to an even length. For example, a chunk of size 5 advances pos
        // by 8 + 5 + 1 = 14.
        pos += 8 + static_cast<std::size_t>(size) + (size & 1);
    }
    if (!data || channels <= 0 || audio.sampleRate <= 0)
        throw AudioError(path + " has no audio data");
    const bool pcm = format == 1 && (bits == 16 || bits == 24 || bits == 32);
    const bool flt = format == 3 && bits == 32;
    if (!pcm && !flt)
        throw AudioError(path + ": unsupported WAV sample format");
    const std::size_t bytes = bits / 8;
    // A trailing partial frame is dropped. For example, 10 bytes of 16-bit stereo give 10 / (2 *
    // 2) = 2 frames, and the last 2 bytes are ignored.
    const std::size_t frames = dataSize / (bytes * channels);
    audio.samples.resize(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        double acc = 0;
        for (int c = 0; c < channels; ++c) {
            const unsigned char* p = data + (i * channels + c) * bytes;
            if (flt) {
                float f;
                std::memcpy(&f, p, 4);
                acc += f;
            } else if (bits == 16) {
                acc += static_cast<std::int16_t>(u16(p)) / 32768.0;
            } else if (bits == 24) {
                // The three bytes go into the top of a 32-bit word, and the shift by 8 brings them
                // back down with the sign carried. For example, bytes 00 00 80 give -8388608,
                // which scales to -1.0.
                const std::int32_t v = static_cast<std::int32_t>((p[0] << 8) | (p[1] << 16) | (std::uint32_t(p[2]) << 24))
                                       >> 8;
                acc += v / 8388608.0;
            } else {
                acc += static_cast<std::int32_t>(u32(p)) / 2147483648.0;
            }
        }
        // Channels are averaged, not summed, so a mono mix stays in the same range as one channel.
        audio.samples[i] = static_cast<float>(acc / channels);
    }
    return audio;
}

std::vector<float> readWav16kMono(const std::string& path)
{
    WavAudio a = readWav(path);
    // Audio already at 16 kHz is moved out as it is. Any other rate goes through resample.
    return a.sampleRate == 16000 ? std::move(a.samples) : resample(a.samples, a.sampleRate, 16000);
}

} // namespace kavrin::diarization
