#pragma once
// Code suggestion: asks the local model which single code of the codebook fits one
// transcript segment. The model's answer is untrusted text; anything that does not name
// exactly one offered code is "no suggestion", never an error.

#include <kavrin/ai/OllamaClient.h>
#include <kavrin/model/Records.h>

#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>

namespace kavrin {

struct CodeSuggestion {
    QUuid codeId;      // always one of the codes offered
    double confidence; // within 0...1
    QString rationale; // as the model gave it

    bool operator==(const CodeSuggestion&) const = default;
};

// Trimmed, one pair of surrounding quotes (straight or curly, double or single) removed,
// lower-cased (Unicode, independent of the locale), inner whitespace folded to one space.
QString normalizeCodeName(const QString& name);

// A value created per request: a model name, the server address and a time-out.
class OllamaCodeSuggestionProvider {
public:
    static constexpr std::chrono::milliseconds kRequestTimeout{60'000};

    explicit OllamaCodeSuggestionProvider(QString model, QUrl baseUrl = defaultOllamaBaseUrl(),
                                          std::chrono::milliseconds requestTimeout = kRequestTimeout,
                                          std::chrono::milliseconds loadTimeout = OllamaClient::kLoadTimeout);

    QString model;
    QUrl baseUrl;
    std::chrono::milliseconds requestTimeout; // for the prompt, once the model is loaded
    std::chrono::milliseconds loadTimeout;    // for loading the model first

    // Whether the server runs and which models it holds; never fails (absent: no server).
    static QCoro::Task<std::optional<OllamaEnvironment>>
    probeEnvironment(QUrl baseUrl = defaultOllamaBaseUrl(), std::chrono::milliseconds timeout = OllamaClient::kProbeTimeout);

    // Absent at once, without a request, when no codes are offered. Otherwise loads the model
    // (under loadTimeout), calls `onModelLoaded`, then runs the prompt (under requestTimeout).
    // Throws OllamaError, or kavrin::CancellationError when `stop` is requested.
    QCoro::Task<std::optional<CodeSuggestion>> suggestCode(QString segmentText, QList<Code> availableCodes,
                                                           std::stop_token stop = {},
                                                           std::function<void()> onModelLoaded = {}) const;

    static QString buildPrompt(const QString& segmentText, const QList<Code>& availableCodes);
    static std::optional<CodeSuggestion> resolveSuggestion(const QString& modelResponseJSON,
                                                           const QList<Code>& availableCodes);
};

} // namespace kavrin
