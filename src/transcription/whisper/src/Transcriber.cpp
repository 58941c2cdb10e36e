#include "Decoding.h"
#include "Engine.h"
#include "Mel.h"
#include "Words.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <thread>

namespace kavrin::whisper {

namespace {

constexpr int kDeltaMin = 10;   // frames: less than 100 ms left is not decoded
constexpr int kShortTail = 500; // frames: a last window this short gets no previous text
constexpr float kNegInf = -std::numeric_limits<float>::infinity();

int defaultThreads(int threads)
{
    if (threads > 0)
        return threads;
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

int blankToken(const Model::Impl& m)
{
    int id = -1;
    for (std::size_t i = 0; i < m.vocab.size() && int(i) < m.special.eot; ++i)
        if (m.vocab[i] == " ")
            id = int(i);
    return id;
}

// Segment text is made of the text tokens' bytes; a token's bytes stop at a NUL.
void appendTokenText(const Model& model, int id, std::string& text)
{
    const std::string_view bytes = model.tokenBytes(id);
    text.append(bytes.substr(0, bytes.find('\0')));
}

struct WindowDecode {
    std::vector<TokenData> tokens;
    int resultLen = 0;
    int seekDelta = 0;
    bool hasTimestamp = false;
    bool failed = false;
    bool completed = false;
    float temperature = 0;
    DecodeQuality quality;
};

// Language probabilities from the [sot] prompt against the last encoded window.
LanguageProbabilities languageOfEncodedWindow(Transcriber& t)
{
    const Model& model = t.model();
    const auto& st = model.tokens();
    LanguageProbabilities out;
    out.probabilities.assign(std::size_t(languageCount()), 0.0f);
    if (!model.isMultilingual()) {
        out.detectedId = 0;
        out.probabilities[0] = 1.0f;
        return out;
    }
    const int prompt[] = {st.sot};
    const auto logits = t.decodeLogits(prompt);
    const int count = std::min(st.languageCount, languageCount());
    float mx = kNegInf;
    for (int l = 0; l < count; ++l) {
        const float v = logits[std::size_t(st.language(l))];
        if (v > mx) {
            mx = v;
            out.detectedId = l;
        }
    }
    double sum = 0;
    for (int l = 0; l < count; ++l)
        sum += std::exp(double(logits[std::size_t(st.language(l))]) - mx);
    for (int l = 0; l < count; ++l)
        out.probabilities[std::size_t(l)] = float(std::exp(double(logits[std::size_t(st.language(l))]) - mx) / sum);
    return out;
}

} // namespace

Transcriber::Transcriber(std::shared_ptr<const Model> model, int threads)
    : m_model(std::move(model)), m_state(std::make_unique<State>(m_model->impl(), defaultThreads(threads)))
{
}

Transcriber::~Transcriber() = default;

const Model& Transcriber::model() const { return *m_model; }

double Transcriber::progress() const { return m_progress.load(); }

LogMel Transcriber::logMel(std::span<const float> samples) { return computeLogMel(m_model->impl(), m_state->pool, samples); }

std::vector<float> Transcriber::encode(const LogMel& mel, int seek)
{
    if (mel.nMels != m_model->hparams().nMels)
        throw std::invalid_argument("the spectrogram does not fit the model's mel bins");
    const auto window = mel.window(seek);
    return m_state->encode(window.data());
}

std::vector<float> Transcriber::decodeLogits(std::span<const int> prompt)
{
    m_state->resetCache();
    return m_state->decode(prompt.data(), int(prompt.size()));
}

LanguageProbabilities Transcriber::detectLanguage(const LogMel& mel, int seek)
{
    if (m_model->isMultilingual())
        encode(mel, seek);
    return languageOfEncodedWindow(*this);
}

Result Transcriber::transcribe(std::span<const float> samples, const TranscribeParams& params,
                               const ProgressCallback& onProgress)
{
    const Model& model = *m_model;
    const auto& hp = model.hparams();
    const auto& st = model.tokens();
    State& s = *m_state;
    m_progress.store(0.0);

    Result result;
    double fractionNow = 0.0;
    auto report = [&](double fraction) {
        fractionNow = std::clamp(fraction, 0.0, 1.0);
        m_progress.store(fractionNow);
        if (onProgress && !onProgress(fractionNow))
            result.stopped = true;
        return !result.stopped;
    };
    struct ClearOnExit {
        State& s;
        ~ClearOnExit() { s.keepGoing = nullptr; }
    } clear{s};
    s.keepGoing = [&] { return report(fractionNow); };

    // One window of the spectrogram at a time: for a long recording the whole of it would
    // take nearly as much memory as the samples themselves. Its first pass over a long
    // recording takes a while, so it asks between parts whether to go on.
    std::optional<MelWindows> windows;
    try {
        windows.emplace(model.impl(), s.pool, samples, [&] {
            if (!s.keepGoing())
                throw State::Stopped{};
        });
    } catch (const State::Stopped&) {
        return result;
    }
    MelWindows& mel = *windows;

    // Language.
    int languageId = 0;
    if (model.isMultilingual()) {
        if (params.language.empty() || params.language == "auto") {
            try {
                s.encode(mel.window(0).data());
                languageId = languageOfEncodedWindow(*this).detectedId;
            } catch (const State::Stopped&) {
                return result;
            }
        } else {
            languageId = languageIdOf(params.language);
            if (languageId < 0 || languageId >= st.languageCount)
                throw std::invalid_argument("unknown language \"" + params.language + "\"");
        }
    }
    result.languageId = languageId;
    result.language = std::string(languageCode(languageId));

    std::vector<int> promptInit = {st.sot};
    if (model.isMultilingual()) {
        promptInit.push_back(st.language(languageId));
        promptInit.push_back(params.translate ? st.translate : st.transcribe);
    }
    if (params.noTimestamps)
        promptInit.push_back(st.noTimestamps);

    const int seekStart = 0;
    const int seekEnd = mel.nLenOrg();
    if (seekEnd < seekStart + kDeltaMin) {
        m_progress.store(1.0);
        return result;
    }

    std::vector<float> temperatures;
    if (params.temperatureIncrement > 0.0f) {
        for (int i = 0; i <= std::max(0, params.temperatureFallbackCount); ++i) {
            const float t = params.temperature + float(i) * params.temperatureIncrement;
            if (t > 1.0f + 1e-6f)
                break;
            temperatures.push_back(t);
        }
    }
    if (temperatures.empty())
        temperatures.push_back(params.temperature);

    FilterConfig filter;
    filter.special = st;
    filter.nVocab = hp.nVocab;
    filter.blankId = blankToken(model.impl());
    filter.suppressBlank = params.suppressBlank;
    filter.noTimestamps = params.noTimestamps;
    filter.maxInitialTimestamp = params.maxInitialTimestamp;
    filter.timePrecision = 30.0f / float(hp.nAudioCtx);

    const int nMax = hp.nTextCtx / 2 - 4; // sampling steps per window
    // Room for the previous text: the context minus the task tokens and the sampled ones.
    const int maxPrevious = std::clamp(params.maxPreviousTokens, 0,
                                       std::max(0, hp.nTextCtx - nMax - int(promptInit.size()) - 2));
    std::mt19937 rng(params.seed);
    std::vector<int> promptPast;
    std::vector<int> prompt;
    std::vector<float> logprobs, probs;
    int seek = seekStart;

    auto fractionAt = [&](int frame) { return double(frame - seekStart) / double(seekEnd - seekStart); };

    while (true) {
        if (!report(fractionAt(seek)))
            break;
        if (seek + kDeltaMin >= seekEnd)
            break;

        try {
            s.encode(mel.window(seek).data());
        } catch (const State::Stopped&) {
            break;
        }
        if (seek > seekStart && seek + kShortTail >= seekEnd)
            promptPast.clear();

        WindowDecode best;
        for (std::size_t it = 0; it < temperatures.size() && !result.stopped; ++it) {
            const float t = temperatures[it];
            WindowDecode d;
            d.temperature = t;
            d.seekDelta = 100 * 30;

            prompt.clear();
            if (!promptPast.empty() && t < 0.5f && maxPrevious > 0) {
                const int take = std::min(maxPrevious, int(promptPast.size()));
                prompt.push_back(st.startOfPrev);
                prompt.insert(prompt.end(), promptPast.end() - take, promptPast.end());
            }
            prompt.insert(prompt.end(), promptInit.begin(), promptInit.end());

            s.resetCache();
            std::vector<float> logits = s.decode(prompt.data(), int(prompt.size()));
            {
                // No-speech probability from the unfiltered first logits.
                const float mx = *std::max_element(logits.begin(), logits.end());
                double sum = 0;
                for (float l : logits)
                    sum += std::exp(double(l) - mx);
                d.quality.noSpeechProb = std::exp(double(logits[std::size_t(st.noSpeech)]) - mx) / sum;
            }
            DecoderPosition pos{&d.tokens, false, d.seekDelta};
            processLogits(logits, filter, pos, t, logprobs, probs);

            for (int i = 0; i < nMax; ++i) {
                d.tokens.push_back(sampleToken(probs, logprobs, st.timestampBegin, t < 1e-6f, params.topK, rng));
                const TokenData& token = d.tokens.back();

                if (token.id > st.timestampBegin) {
                    const int newDelta = 2 * (token.id - st.timestampBegin);
                    if (d.hasTimestamp && d.seekDelta > newDelta && d.resultLen < i) {
                        d.failed = true; // went back in time
                        break;
                    }
                    d.seekDelta = newDelta;
                    d.resultLen = i + 1;
                    d.hasTimestamp = true;
                }
                if (token.id == st.eot || (d.hasTimestamp && seek + d.seekDelta + kDeltaMin >= seekEnd)) {
                    if (d.resultLen == 0 && !params.noTimestamps) {
                        if (seek + d.seekDelta + kDeltaMin >= seekEnd) {
                            d.resultLen = i + 1;
                        } else {
                            d.failed = true;
                            break;
                        }
                    }
                    if (params.noTimestamps) {
                        d.resultLen = i + 1;
                        d.seekDelta = 100 * 30;
                    }
                    d.completed = true;
                    break;
                }
                // Stuck in a loop: the window ran out of steps without getting far.
                if (i == nMax - 1 && (d.resultLen == 0 || d.seekDelta < 100 * 30 / 2)) {
                    d.failed = true;
                    break;
                }
                if (i % 32 == 31 && !report(fractionAt(seek)))
                    break;

                logits = s.decode(&token.id, 1);
                pos = DecoderPosition{&d.tokens, d.hasTimestamp, d.seekDelta};
                processLogits(logits, filter, pos, t, logprobs, probs);
            }
            if (result.stopped)
                break;

            d.quality.failed = d.failed;
            if (!d.failed) {
                d.tokens.resize(std::size_t(d.resultLen));
                double sum = 0;
                for (int i = 0; i < d.resultLen; ++i)
                    sum += d.tokens[std::size_t(i)].plog;
                d.quality.avgLogProb = d.resultLen > 0 ? sum / d.resultLen : -std::numeric_limits<double>::infinity();
            } else {
                d.quality.avgLogProb = -std::numeric_limits<double>::infinity();
            }
            std::string text;
            for (std::size_t i = 0; i < d.tokens.size() && int(i) < std::max(d.resultLen, 0); ++i)
                if (d.tokens[i].id < st.eot)
                    appendTokenText(model, d.tokens[i].id, text);
            d.quality.compressionRatio = compressionRatio(text);
            d.quality.firstTokenLogProb = d.tokens.empty() ? 0.0 : d.tokens.front().plog;

            best = std::move(d);
            if (it + 1 == temperatures.size() || !needsFallback(best.quality, params))
                break;
        }
        if (result.stopped)
            break;

        // Segments of this window.
        const bool noSpeech = isNoSpeech(best.quality, params);
        std::vector<int> nextPast;
        if (!prompt.empty() && prompt.front() == st.startOfPrev)
            nextPast.assign(prompt.begin() + 1, prompt.end() - std::ptrdiff_t(promptInit.size()));
        for (int i = 0; i < best.resultLen && i < int(best.tokens.size()) && !noSpeech; ++i)
            nextPast.push_back(best.tokens[std::size_t(i)].id);
        promptPast = std::move(nextPast);

        const auto& tokens = best.tokens;
        const std::size_t firstNew = result.segments.size();
        if (!tokens.empty() && !noSpeech) {
            auto pushSegment = [&](int t0, int t1, std::string text, std::size_t from, std::size_t to) {
                Segment seg;
                seg.t0 = t0;
                seg.t1 = t1;
                seg.start = float(t0) / 100.0f;
                seg.end = float(t1) / 100.0f;
                seg.text = std::move(text);
                for (std::size_t j = from; j < to; ++j) {
                    seg.tokens.push_back(tokens[j].id);
                    seg.tokenProbabilities.push_back(tokens[j].p);
                }
                seg.avgLogProb = float(best.quality.avgLogProb);
                seg.noSpeechProb = float(best.quality.noSpeechProb);
                seg.temperature = best.temperature;
                seg.compressionRatio = float(best.quality.compressionRatio);
                result.segments.push_back(std::move(seg));
            };
            std::size_t i0 = 0;
            int t0 = seek + 2 * (tokens.front().tid - st.timestampBegin);
            std::string text;
            for (std::size_t i = 0; i < tokens.size(); ++i) {
                if (tokens[i].id < st.eot)
                    appendTokenText(model, tokens[i].id, text);
                if (tokens[i].id > st.timestampBegin) {
                    const int t1 = seek + 2 * (tokens[i].tid - st.timestampBegin);
                    if (!text.empty())
                        pushSegment(t0, t1, std::move(text), i0, i + 1);
                    text.clear();
                    while (i < tokens.size() && tokens[i].id > st.timestampBegin)
                        ++i;
                    --i;
                    // The next segment opens at the last timestamp of the run.
                    t0 = seek + 2 * (tokens[i].tid - st.timestampBegin);
                    i0 = i + 1;
                }
            }
            if (!text.empty())
                pushSegment(t0, seek + best.seekDelta, std::move(text), i0, tokens.size());
        }
        if (params.wordTimestamps && result.segments.size() > firstNew)
            addWordTimings(s, model, promptInit, std::span(result.segments).subspan(firstNew), seek,
                           std::min({100 * 30, best.seekDelta, seekEnd - seek}), languageId);

        int seekDelta = best.seekDelta;
        const bool singleTimestampEnding = tokens.size() > 1 && tokens[tokens.size() - 2].id < st.timestampBegin
                                           && tokens.back().id > st.timestampBegin;
        if (singleTimestampEnding)
            seekDelta = std::min(seekEnd - seek, 100 * 30);
        seek += seekDelta;
    }
    if (!result.stopped)
        m_progress.store(1.0);
    return result;
}

} // namespace kavrin::whisper
