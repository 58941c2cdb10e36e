#pragma once
// Theme discovery: the local model reads a sample of the project's transcript texts and
// proposes new recurring themes. Untrusted answers yield an empty list, never an error.

#include <kavrin/ai/OllamaClient.h>
#include <kavrin/model/Records.h>

#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <stop_token>

namespace kavrin {

struct ThemeCandidate {
    QUuid id;                // random, made when the answer is read
    QString name;            // trimmed, never empty
    QString definition;      // trimmed, never empty
    QString supportingQuote; // trimmed, may be empty

    bool operator==(const ThemeCandidate&) const = default;
};

class OllamaThemeDiscoveryProvider {
public:
    static constexpr std::chrono::milliseconds kRequestTimeout{120'000};
    static constexpr int kSampleSize = 40;
    static constexpr qsizetype kExcerptLength = 240; // characters, not bytes

    explicit OllamaThemeDiscoveryProvider(QString model, QUrl baseUrl = defaultOllamaBaseUrl(),
                                          std::chrono::milliseconds requestTimeout = kRequestTimeout,
                                          std::chrono::milliseconds loadTimeout = OllamaClient::kLoadTimeout);

    QString model;
    QUrl baseUrl;
    std::chrono::milliseconds requestTimeout; // for the prompt, once the model is loaded
    std::chrono::milliseconds loadTimeout;    // for loading the model first

    // An empty sample gives an empty list at once, without a request. Otherwise loads the
    // model (under loadTimeout), calls `onModelLoaded`, then runs the prompt (under
    // requestTimeout). Throws OllamaError, or kavrin::CancellationError when
    // `stop` is requested.
    QCoro::Task<QList<ThemeCandidate>> discoverThemes(QList<QString> segmentTexts, QList<Code> existingCodes, int maxThemes,
                                                      std::stop_token stop = {},
                                                      std::function<void()> onModelLoaded = {}) const;

    // Trimmed, blanks dropped; more than 40 are thinned to 40 spread evenly (the first
    // always kept); each cut to 240 characters followed by "…" when longer.
    static QList<QString> sampleSegments(const QList<QString>& texts);
    static QString buildPrompt(const QList<QString>& sample, const QList<Code>& existingCodes, int maxThemes);
    static QList<ThemeCandidate> resolveCandidates(const QString& modelResponseJSON, const QList<Code>& existingCodes,
                                                   int maxThemes);
};

} // namespace kavrin
