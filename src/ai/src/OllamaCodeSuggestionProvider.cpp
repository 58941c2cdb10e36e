/*
 * Asks the local model to pick one codebook entry for a transcript segment and checks its answer
 * against the codes offered. suggestCode() copies the provider and its arguments into
 * requestSuggestion(), which builds the prompt, loads the model, signals the caller, runs the
 * prompt and hands the text to resolveSuggestion(). That step parses the JSON, matches the named
 * code to each offered code through normalizeCodeName() and clamps the confidence. Client errors
 * pass through unchanged; unreadable answers become absent.
 */
#include <kavrin/ai/OllamaCodeSuggestionProvider.h>

#include "TextRules.h"
#include <kavrin/net/JsonObject.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <array>
#include <cmath>
#include <utility>

namespace kavrin {

namespace {

// The steps run strictly in order. The prompt is built before any request, and the callback fires
// only once loadModel returns without throwing. A throw from either request ends the coroutine
// before resolveSuggestion. The stop token is copied into the load and then moved into the prompt,
// so one stop covers both.
QCoro::Task<std::optional<CodeSuggestion>> requestSuggestion(OllamaCodeSuggestionProvider provider, QString segmentText,
                                                             QList<Code> codes, std::stop_token stop,
                                                             std::function<void()> onModelLoaded)
{
    if (codes.isEmpty())
        co_return std::nullopt;
    const QString prompt = OllamaCodeSuggestionProvider::buildPrompt(segmentText, codes);
    co_await OllamaClient::loadModel(provider.baseUrl, provider.model, provider.loadTimeout, stop);
    if (onModelLoaded)
        onModelLoaded();
    const std::optional<QString> answer = co_await OllamaClient::generate(provider.baseUrl, provider.model, prompt,
                                                                          provider.requestTimeout, std::move(stop));
    if (!answer)
        co_return std::nullopt;
    co_return OllamaCodeSuggestionProvider::resolveSuggestion(*answer, codes);
}

} // namespace

// Both the model's answer and every code name pass through here. So a reply of " “Trust  Issues” "
// matches a code named "trust issues": trimmed, curly quotes removed, lower-cased, double space
// folded.
QString normalizeCodeName(const QString& name)
{
    struct QuotePair {
        QChar open;
        QChar close;
    };
    static constexpr std::array<QuotePair, 4> pairs{{
        {u'"', u'"'},
        {QChar(0x201C), QChar(0x201D)},
        {u'\'', u'\''},
        {QChar(0x2018), QChar(0x2019)},
    }};
    QString text = detail::trimmedText(name);
    // The four pairs are tried once each in this order, each on the text left by the one before.
    for (const QuotePair& pair : pairs) {
        if (detail::isEnclosedIn(text, pair.open, pair.close))
            text = detail::trimmedText(text.mid(1, text.size() - 2));
    }
    // QString::toLower applies the full Unicode mapping and ignores the locale.
    return text.toLower().simplified();
}

OllamaCodeSuggestionProvider::OllamaCodeSuggestionProvider(QString model, QUrl baseUrl,
                                                           std::chrono::milliseconds requestTimeout,
                                                           std::chrono::milliseconds loadTimeout)
    : model(std::move(model)), baseUrl(std::move(baseUrl)), requestTimeout(requestTimeout), loadTimeout(loadTimeout)
{
}

QCoro::Task<std::optional<OllamaEnvironment>> OllamaCodeSuggestionProvider::probeEnvironment(QUrl baseUrl,
                                                                                             std::chrono::milliseconds timeout)
{
    return OllamaClient::probe(std::move(baseUrl), timeout);
}

QCoro::Task<std::optional<CodeSuggestion>>
OllamaCodeSuggestionProvider::suggestCode(QString segmentText, QList<Code> availableCodes, std::stop_token stop,
                                          std::function<void()> onModelLoaded) const
{
    // Everything the request needs is copied into the coroutine, so the provider may be a
    // temporary that is gone before the answer arrives.
    return requestSuggestion(*this, std::move(segmentText), std::move(availableCodes), std::move(stop),
                             std::move(onModelLoaded));
}

// Each code is listed as - "name": definition, the quotes marking the exact text the model must
// copy. If the model copies the quotes too, normalizeCodeName removes them. The segment text goes
// between quotes as it stands.
QString OllamaCodeSuggestionProvider::buildPrompt(const QString& segmentText, const QList<Code>& availableCodes)
{
    QStringList listing;
    listing.reserve(availableCodes.size());
    for (const Code& code : availableCodes)
        listing.append(QStringLiteral("- \"") + code.name + QStringLiteral("\": ") + code.definition);

    QString prompt;
    prompt += QStringLiteral("You are assisting qualitative data analysis. Below is a codebook (a list of codes "
                             "with definitions) and a segment of interview transcript text.");
    prompt += QStringLiteral("\n\n");
    prompt += QStringLiteral("Your task: choose the SINGLE code name from the codebook that best fits the "
                             "transcript segment. You MUST copy the code name EXACTLY as written in the list "
                             "below (character for character), or return null if none of the codes genuinely "
                             "fit.");
    prompt += QStringLiteral("\n\n");
    prompt += QStringLiteral("Codebook:\n");
    prompt += listing.join(QLatin1Char('\n'));
    prompt += QStringLiteral("\n\nTranscript segment:\n\"");
    prompt += segmentText;
    prompt += QStringLiteral("\"\n\n");
    prompt += QStringLiteral("Respond with ONLY a JSON object of this exact shape, no other text:\n");
    prompt += QStringLiteral("{\"code\": \"<exact code name from the list above, or null>\", \"confidence\": "
                             "<float between 0.0 and 1.0>, \"rationale\": \"<one short sentence>\"}");
    return prompt;
}

std::optional<CodeSuggestion> OllamaCodeSuggestionProvider::resolveSuggestion(const QString& modelResponseJSON,
                                                                              const QList<Code>& availableCodes)
{
    const std::optional<QJsonObject> parsed = detail::parseJsonObject(detail::answerJsonText(modelResponseJSON).toUtf8());
    if (!parsed)
        return std::nullopt;
    const QJsonObject& payload = *parsed;

    const QJsonValue confidence = payload.value(QLatin1String("confidence"));
    const QJsonValue rationale = payload.value(QLatin1String("rationale"));
    const QJsonValue code = payload.value(QLatin1String("code"));
    if (!confidence.isDouble() || !rationale.isString())
        return std::nullopt;
    if (!code.isString())
        return std::nullopt; // absent or null: no code fits; any other type: unreadable

    const double value = confidence.toDouble();
    // NaN is refused here because both clamp comparisons are false for it, so it would otherwise
    // pass through unchanged.
    if (std::isnan(value))
        return std::nullopt;

    const QString target = normalizeCodeName(code.toString());
    // A code that is empty, or only quotes and spaces such as "\"  \"", normalizes to empty and is
    // refused.
    if (target.isEmpty())
        return std::nullopt;

    const Code* match = nullptr;
    // Every code is checked rather than stopping at the first hit, so duplicates are found. Codes
    // named "Trust" and " trust " both normalize to "trust", and the answer is refused.
    for (const Code& candidate : availableCodes) {
        if (normalizeCodeName(candidate.name) != target)
            continue;
        if (match)
            return std::nullopt; // two codes answer to the same name: no way to tell which
        match = &candidate;
    }
    if (!match)
        return std::nullopt;
    // 1.7 becomes 1.0, -0.2 and -0.0 become 0.0, and 0.85 stays. The id comes from the matched
    // code, not from the model's text.
    return CodeSuggestion{match->id, value <= 0.0 ? 0.0 : (value > 1.0 ? 1.0 : value), rationale.toString()};
}

} // namespace kavrin
