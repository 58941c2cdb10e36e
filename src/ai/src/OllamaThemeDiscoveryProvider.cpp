/*
 * Proposes new qualitative-analysis themes by asking an Ollama model about interview excerpts.
 * discoverThemes hands a copy of the provider to the requestThemes coroutine, which samples and
 * shortens the segment texts, builds a prompt from them and the existing codes, loads the model
 * and then generates an answer. resolveCandidates turns that answer into candidates: decodeThemes
 * accepts the JSON only when every entry is well formed, and names that are blank, already taken
 * by a code or repeated are then dropped, up to maxThemes. sampleSegments, buildPrompt and
 * resolveCandidates are static and touch no network, so each can be called on its own.
 */
#include <kavrin/ai/OllamaThemeDiscoveryProvider.h>

#include <kavrin/ai/OllamaCodeSuggestionProvider.h>

#include "TextRules.h"
#include <kavrin/net/JsonObject.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStringList>

#include <utility>

namespace kavrin {

namespace {

// Returns an empty list without contacting the server when no segment has text after trimming, and
// also when generate yields no answer. onModelLoaded runs after the load call returns and before
// generation starts.
QCoro::Task<QList<ThemeCandidate>> requestThemes(OllamaThemeDiscoveryProvider provider, QList<QString> texts,
                                                 QList<Code> existingCodes, int maxThemes, std::stop_token stop,
                                                 std::function<void()> onModelLoaded)
{
    const QList<QString> sample = OllamaThemeDiscoveryProvider::sampleSegments(texts);
    if (sample.isEmpty())
        co_return QList<ThemeCandidate>{};
    const QString prompt = OllamaThemeDiscoveryProvider::buildPrompt(sample, existingCodes, maxThemes);
    co_await OllamaClient::loadModel(provider.baseUrl, provider.model, provider.loadTimeout, stop);
    if (onModelLoaded)
        onModelLoaded();
    const std::optional<QString> answer = co_await OllamaClient::generate(provider.baseUrl, provider.model, prompt,
                                                                          provider.requestTimeout, std::move(stop));
    if (!answer)
        co_return QList<ThemeCandidate>{};
    co_return OllamaThemeDiscoveryProvider::resolveCandidates(*answer, existingCodes, maxThemes);
}

// Raw strings as decoded; quote is empty when the model left it out or sent null.
struct ThemeEntry {
    QString name;
    QString definition;
    QString quote;
};

// The whole payload or nothing: one malformed theme makes the answer unreadable.
std::optional<QList<ThemeEntry>> decodeThemes(const QString& json)
{
    // Any parse failure, or a missing or non-array "themes" key, gives nullopt rather than an
    // empty list.
    const std::optional<QJsonObject> parsed = detail::parseJsonObject(detail::answerJsonText(json).toUtf8());
    if (!parsed)
        return std::nullopt;
    const QJsonValue themes = parsed->value(QLatin1String("themes"));
    if (!themes.isArray())
        return std::nullopt;
    QList<ThemeEntry> entries;
    for (const QJsonValue& item : themes.toArray()) {
        if (!item.isObject())
            return std::nullopt;
        const QJsonObject theme = item.toObject();
        const QJsonValue name = theme.value(QLatin1String("name"));
        const QJsonValue definition = theme.value(QLatin1String("definition"));
        const QJsonValue quote = theme.value(QLatin1String("quote"));
        // Name and definition only need to be strings here, even empty ones; blankness is judged
        // later in resolveCandidates.
        if (!name.isString() || !definition.isString())
            return std::nullopt;
        // A missing or null quote is accepted and becomes an empty string, but a number, object or
        // array rejects the whole answer.
        if (!quote.isUndefined() && !quote.isNull() && !quote.isString())
            return std::nullopt;
        entries.append({name.toString(), definition.toString(), quote.toString()});
    }
    return entries;
}

} // namespace

OllamaThemeDiscoveryProvider::OllamaThemeDiscoveryProvider(QString model, QUrl baseUrl,
                                                           std::chrono::milliseconds requestTimeout,
                                                           std::chrono::milliseconds loadTimeout)
    : model(std::move(model)), baseUrl(std::move(baseUrl)), requestTimeout(requestTimeout), loadTimeout(loadTimeout)
{
}

QCoro::Task<QList<ThemeCandidate>> OllamaThemeDiscoveryProvider::discoverThemes(QList<QString> segmentTexts,
                                                                                QList<Code> existingCodes, int maxThemes,
                                                                                std::stop_token stop,
                                                                                std::function<void()> onModelLoaded) const
{
    // Copied into the coroutine: the provider may be a temporary.
    return requestThemes(*this, std::move(segmentTexts), std::move(existingCodes), maxThemes, std::move(stop),
                         std::move(onModelLoaded));
}

// Blank texts are dropped after trimming and order is kept. When more than kSampleSize remain, the
// index floor(j * n / kSampleSize) is taken for each j, spreading the picks over the whole list.
// With 10 texts and a sample size of 4, that gives indices 0, 2, 5, 7.
QList<QString> OllamaThemeDiscoveryProvider::sampleSegments(const QList<QString>& texts)
{
    QList<QString> usable;
    for (const QString& text : texts) {
        QString trimmed = detail::trimmedText(text);
        if (!trimmed.isEmpty())
            usable.append(std::move(trimmed));
    }

    QList<QString> taken;
    const qsizetype n = usable.size();
    if (n > kSampleSize) {
        taken.reserve(kSampleSize);
        for (int j = 0; j < kSampleSize; ++j)
            taken.append(usable.at(qsizetype(double(j) * double(n) / double(kSampleSize))));
    } else {
        taken = std::move(usable);
    }

    // Excerpts are cut at kExcerptLength grapheme clusters, never inside one, and a cut excerpt
    // gets a marker character appended.
    for (QString& text : taken) {
        bool truncated = false;
        QString head = detail::leadingCharacters(text, kExcerptLength, &truncated);
        if (truncated)
            text = head + QChar(0x2026);
    }
    return taken;
}

// Excerpts are numbered from 1, and existing codes appear as "- name" lines, or "(none yet)" when
// there are none. The closing lines ask for the same themes/name/definition/quote shape that
// decodeThemes checks.
QString OllamaThemeDiscoveryProvider::buildPrompt(const QList<QString>& sample, const QList<Code>& existingCodes, int maxThemes)
{
    QStringList codeLines;
    for (const Code& code : existingCodes)
        codeLines.append(QStringLiteral("- ") + code.name);
    QStringList excerptLines;
    for (qsizetype i = 0; i < sample.size(); ++i)
        excerptLines.append(QString::number(i + 1) + QStringLiteral(". ") + sample.at(i));

    QString prompt;
    prompt += QStringLiteral("You are assisting inductive qualitative analysis. Below are numbered excerpts from "
                             "an interview transcript, and a list of codes the researcher already has.");
    prompt += QStringLiteral("\n\n");
    prompt += QStringLiteral("Your task: propose up to ") + QString::number(maxThemes);
    prompt += QStringLiteral(" NEW recurring themes present in the excerpts. Do NOT repeat or trivially rephrase "
                             "any existing code. Each theme needs a short name (2-5 words), a one-to-two sentence "
                             "definition a researcher could apply consistently, and one short quote from the "
                             "excerpts that illustrates it.");
    prompt += QStringLiteral("\n\n");
    prompt += QStringLiteral("Existing codes (do not duplicate):\n");
    prompt += codeLines.isEmpty() ? QStringLiteral("(none yet)") : codeLines.join(QLatin1Char('\n'));
    prompt += QStringLiteral("\n\nTranscript excerpts:\n");
    prompt += excerptLines.join(QLatin1Char('\n'));
    prompt += QStringLiteral("\n\nRespond with ONLY a JSON object of this exact shape, no other text:\n");
    prompt += QStringLiteral("{\"themes\": [{\"name\": \"<short name>\", \"definition\": \"<1-2 sentences>\", "
                             "\"quote\": \"<short supporting quote>\"}]}");
    return prompt;
}

QList<ThemeCandidate> OllamaThemeDiscoveryProvider::resolveCandidates(const QString& modelResponseJSON,
                                                                      const QList<Code>& existingCodes, int maxThemes)
{
    QList<ThemeCandidate> candidates;
    // A non-positive limit returns nothing before any parsing.
    if (maxThemes <= 0)
        return candidates;
    const std::optional<QList<ThemeEntry>> themes = decodeThemes(modelResponseJSON);
    if (!themes)
        return candidates;

    // taken holds the normalized names of existing codes, seen those accepted so far. A theme
    // whose key is empty or in either set is skipped, so of two themes that normalize alike only
    // the first survives.
    QSet<QString> taken;
    for (const Code& code : existingCodes)
        taken.insert(normalizeCodeName(code.name));
    QSet<QString> seen;

    for (const ThemeEntry& theme : *themes) {
        const QString name = detail::trimmedText(theme.name);
        const QString definition = detail::trimmedText(theme.definition);
        if (name.isEmpty() || definition.isEmpty())
            continue;
        const QString key = normalizeCodeName(name);
        if (key.isEmpty() || taken.contains(key) || seen.contains(key))
            continue;
        seen.insert(key);
        // Each candidate gets a fresh random id; its quote is trimmed and may be empty.
        candidates.append({QUuid::createUuid(), name, definition, detail::trimmedText(theme.quote)});
        // Skipped entries do not count toward the cap. With maxThemes 3 and answers [existing
        // code, A, A, B, C, D], the result is A, B, C.
        if (candidates.size() >= maxThemes)
            break;
    }
    return candidates;
}

} // namespace kavrin
