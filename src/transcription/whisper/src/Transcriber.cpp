#include "Decoding.h"
#include "Engine.h"
#include "Mel.h"
#include "Words.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <thread>

namespace kavrin::whisper {

namespace {

// Positions in a recording are mel frames of 10 ms (centiseconds); a window is kWindowFrames
// of them.
constexpr int kDeltaMin = 10;       // frames: less than 100 ms left is not decoded
constexpr int kShortTail = 500;     // frames: a last window this short gets no previous text
constexpr int kTimestampFrames = 2; // frames per timestamp token step (20 ms)
constexpr float kWindowSeconds = float(kWindowFrames) / 100.0f;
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

// Progress of one run: the fraction done, shared with progress(), and the callback's answer,
// kept in the result (a false answer stops the run).
struct RunProgress {
    std::atomic<double>& shared;
    const ProgressCallback& callback;
    Result& result;
    double now = 0.0;

    bool report(double fraction)
    {
        now = std::clamp(fraction, 0.0, 1.0);
        shared.store(now);
        if (callback && !callback(now))
            result.stopped = true;
        return !result.stopped;
    }
};

// The language of the run: the one asked for, or the one detected on the first window.
// Empty when the run was stopped while detecting.
std::optional<int> runLanguage(Transcriber& t, Transcriber::State& s, MelWindows& mel, const TranscribeParams& params)
{
    const Model& model = t.model();
    if (!model.isMultilingual())
        return 0;
    if (params.language.empty() || params.language == "auto") {
        try {
            s.encode(mel.window(0).data());
            return languageOfEncodedWindow(t).detectedId;
        } catch (const Transcriber::State::Stopped&) {
            return std::nullopt;
        }
    }
    const int languageId = languageIdOf(params.language);
    if (languageId < 0 || languageId >= model.tokens().languageCount)
        throw std::invalid_argument("unknown language \"" + params.language + "\"");
    return languageId;
}

// [sot], then for multilingual models the language and the task, and [notimestamps] if asked.
std::vector<int> taskPrompt(const Model& model, int languageId, const TranscribeParams& params)
{
    const auto& st = model.tokens();
    std::vector<int> prompt = {st.sot};
    if (model.isMultilingual()) {
        prompt.push_back(st.language(languageId));
        prompt.push_back(params.translate ? st.translate : st.transcribe);
    }
    if (params.noTimestamps)
        prompt.push_back(st.noTimestamps);
    return prompt;
}

// The temperatures a window is decoded at, in order, until one passes the fallback rules.
std::vector<float> fallbackTemperatures(const TranscribeParams& params)
{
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
    return temperatures;
}

FilterConfig filterConfig(const Model& model, const TranscribeParams& params)
{
    FilterConfig filter;
    filter.special = model.tokens();
    filter.nVocab = model.hparams().nVocab;
    filter.blankId = blankToken(model.impl());
    filter.suppressBlank = params.suppressBlank;
    filter.noTimestamps = params.noTimestamps;
    filter.maxInitialTimestamp = params.maxInitialTimestamp;
    filter.timePrecision = kWindowSeconds / float(model.hparams().nAudioCtx);
    return filter;
}

// Probability of [nospeech] in the unfiltered logits of a window's first step.
double noSpeechProbability(const std::vector<float>& logits, int noSpeech)
{
    const float mx = *std::max_element(logits.begin(), logits.end());
    double sum = 0;
    for (float l : logits)
        sum += std::exp(double(l) - mx);
    return std::exp(double(logits[std::size_t(noSpeech)]) - mx) / sum;
}

// One decode of a window at one temperature.
struct WindowDecode {
    std::vector<TokenData> tokens;
    std::vector<int> previous; // the previous text it was prompted with
    int resultLen = 0;
    int seekDelta = 0;
    bool hasTimestamp = false;
    bool failed = false;
    bool completed = false;
    float temperature = 0;
    DecodeQuality quality;
};

// The long-form loop's steps for one window after another: decode it (with temperature
// fallback), cut its segments, and say how far to advance. Keeps the text the next window is
// prompted with.
class WindowLoop {
public:
    WindowLoop(const Model& model, Transcriber::State& state, const TranscribeParams& params, int languageId, int seekEnd,
               RunProgress& progress)
        : m_model(model), m_st(model.tokens()), m_state(state), m_params(params), m_languageId(languageId),
          m_seekEnd(seekEnd), m_progress(progress), m_promptInit(taskPrompt(model, languageId, params)),
          m_temperatures(fallbackTemperatures(params)), m_filter(filterConfig(model, params)),
          m_nMax(model.hparams().nTextCtx / 2 - 4),
          // Room for the previous text: the context minus the task tokens and the sampled ones.
          m_maxPrevious(std::clamp(params.maxPreviousTokens, 0,
                                   std::max(0, model.hparams().nTextCtx - m_nMax - int(m_promptInit.size()) - 2))),
          m_rng(params.seed)
    {
    }

    double fractionAt(int frame) const { return double(frame) / double(m_seekEnd); }

    // Decodes the encoded window at `seek`, at each fallback temperature until one passes.
    // Empty when the run was stopped.
    std::optional<WindowDecode> decodeWithFallback(int seek)
    {
        if (seek > 0 && seek + kShortTail >= m_seekEnd)
            m_past.clear();
        WindowDecode best;
        for (std::size_t it = 0; it < m_temperatures.size() && !stopped(); ++it) {
            WindowDecode d = decodeAt(m_temperatures[it], seek);
            if (stopped())
                break;
            best = std::move(d);
            if (it + 1 == m_temperatures.size() || !needsFallback(best.quality, m_params))
                break;
        }
        if (stopped())
            return std::nullopt;
        return best;
    }

    // Appends the window's segments (and their words) to `segments`, and keeps its text as
    // the previous text of the next window unless the window is silence.
    void cutSegments(const WindowDecode& best, int seek, std::vector<Segment>& segments)
    {
        const bool noSpeech = isNoSpeech(best.quality, m_params);
        std::vector<int> nextPast = best.previous;
        for (int i = 0; i < best.resultLen && i < int(best.tokens.size()) && !noSpeech; ++i)
            nextPast.push_back(best.tokens[std::size_t(i)].id);
        m_past = std::move(nextPast);

        const std::size_t firstNew = segments.size();
        if (!best.tokens.empty() && !noSpeech)
            appendSegments(best, seek, segments);
        if (m_params.wordTimestamps && segments.size() > firstNew)
            addWordTimings(m_state, m_model, m_promptInit, std::span(segments).subspan(firstNew), seek,
                           std::min({kWindowFrames, best.seekDelta, m_seekEnd - seek}), m_languageId);
    }

    // Frames from `seek` to the next window: to the window's last timestamp, or the whole
    // window (at most the rest of the audio) when the text ends with a single timestamp.
    int seekDelta(const WindowDecode& best, int seek) const
    {
        const auto& tokens = best.tokens;
        const bool singleTimestampEnding = tokens.size() > 1 && tokens[tokens.size() - 2].id < m_st.timestampBegin
                                           && tokens.back().id > m_st.timestampBegin;
        if (singleTimestampEnding)
            return std::min(m_seekEnd - seek, kWindowFrames);
        return best.seekDelta;
    }

private:
    bool stopped() const { return m_progress.result.stopped; }

    // The previous text (when conditioning on it at this temperature), then the task.
    std::vector<int> promptAt(float temperature, WindowDecode& d) const
    {
        std::vector<int> prompt;
        if (!m_past.empty() && temperature < 0.5f && m_maxPrevious > 0) {
            const int take = std::min(m_maxPrevious, int(m_past.size()));
            prompt.push_back(m_st.startOfPrev);
            prompt.insert(prompt.end(), m_past.end() - take, m_past.end());
            d.previous.assign(m_past.end() - take, m_past.end());
        }
        prompt.insert(prompt.end(), m_promptInit.begin(), m_promptInit.end());
        return prompt;
    }

    // One decode at one temperature: samples until the end of text, the end of the audio or
    // the step limit; gives up on timestamps that go back or a window that gets nowhere.
    WindowDecode decodeAt(float t, int seek)
    {
        WindowDecode d;
        d.temperature = t;
        d.seekDelta = kWindowFrames;
        const std::vector<int> prompt = promptAt(t, d);

        m_state.resetCache();
        std::vector<float> logits = m_state.decode(prompt.data(), int(prompt.size()));
        d.quality.noSpeechProb = noSpeechProbability(logits, m_st.noSpeech);
        DecoderPosition pos{&d.tokens, false, d.seekDelta};
        processLogits(logits, m_filter, pos, t, m_logprobs, m_probs);

        for (int i = 0; i < m_nMax; ++i) {
            d.tokens.push_back(sampleToken(m_probs, m_logprobs, m_st.timestampBegin, t < 1e-6f, m_params.topK, m_rng));
            const TokenData& token = d.tokens.back();

            if (token.id > m_st.timestampBegin) {
                const int newDelta = kTimestampFrames * (token.id - m_st.timestampBegin);
                if (d.hasTimestamp && d.seekDelta > newDelta && d.resultLen < i) {
                    d.failed = true; // went back in time
                    break;
                }
                d.seekDelta = newDelta;
                d.resultLen = i + 1;
                d.hasTimestamp = true;
            }
            if (token.id == m_st.eot || (d.hasTimestamp && seek + d.seekDelta + kDeltaMin >= m_seekEnd)) {
                if (d.resultLen == 0 && !m_params.noTimestamps) {
                    if (seek + d.seekDelta + kDeltaMin >= m_seekEnd) {
                        d.resultLen = i + 1;
                    } else {
                        d.failed = true;
                        break;
                    }
                }
                if (m_params.noTimestamps) {
                    d.resultLen = i + 1;
                    d.seekDelta = kWindowFrames;
                }
                d.completed = true;
                break;
            }
            // Stuck in a loop: the window ran out of steps without getting far.
            if (i == m_nMax - 1 && (d.resultLen == 0 || d.seekDelta < kWindowFrames / 2)) {
                d.failed = true;
                break;
            }
            if (i % 32 == 31 && !m_progress.report(fractionAt(seek)))
                break;

            logits = m_state.decode(&token.id, 1);
            pos = DecoderPosition{&d.tokens, d.hasTimestamp, d.seekDelta};
            processLogits(logits, m_filter, pos, t, m_logprobs, m_probs);
        }
        if (!stopped())
            rateDecode(d);
        return d;
    }

    // The figures the fallback rules look at; a failed decode keeps all its tokens.
    void rateDecode(WindowDecode& d) const
    {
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
            if (d.tokens[i].id < m_st.eot)
                appendTokenText(m_model, d.tokens[i].id, text);
        d.quality.compressionRatio = compressionRatio(text);
        d.quality.firstTokenLogProb = d.tokens.empty() ? 0.0 : d.tokens.front().plog;
    }

    // A segment from timestamp to timestamp; a run of timestamps closes one segment and opens
    // the next at its last timestamp; text after the last one ends where the window does.
    void appendSegments(const WindowDecode& best, int seek, std::vector<Segment>& segments) const
    {
        const auto& tokens = best.tokens;
        auto frameOf = [&](const TokenData& token) { return seek + kTimestampFrames * (token.tid - m_st.timestampBegin); };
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
            segments.push_back(std::move(seg));
        };
        std::size_t i0 = 0;
        int t0 = frameOf(tokens.front());
        std::string text;
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            if (tokens[i].id < m_st.eot)
                appendTokenText(m_model, tokens[i].id, text);
            if (tokens[i].id > m_st.timestampBegin) {
                const int t1 = frameOf(tokens[i]);
                if (!text.empty())
                    pushSegment(t0, t1, std::move(text), i0, i + 1);
                text.clear();
                while (i < tokens.size() && tokens[i].id > m_st.timestampBegin)
                    ++i;
                --i;
                // The next segment opens at the last timestamp of the run.
                t0 = frameOf(tokens[i]);
                i0 = i + 1;
            }
        }
        if (!text.empty())
            pushSegment(t0, seek + best.seekDelta, std::move(text), i0, tokens.size());
    }

    const Model& m_model;
    const SpecialTokens& m_st;
    Transcriber::State& m_state;
    const TranscribeParams& m_params;
    const int m_languageId;
    const int m_seekEnd;
    RunProgress& m_progress;
    const std::vector<int> m_promptInit;
    const std::vector<float> m_temperatures;
    const FilterConfig m_filter;
    const int m_nMax;        // sampling steps per window
    const int m_maxPrevious; // previous-text tokens at most
    std::mt19937 m_rng;
    std::vector<int> m_past; // text of the windows so far, the next window's previous text
    std::vector<float> m_logprobs, m_probs;
};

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

void Transcriber::setIntegerProducts(bool on) { m_state->integerProducts = on; }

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
    State& s = *m_state;
    m_progress.store(0.0);

    Result result;
    RunProgress progress{m_progress, onProgress, result};
    struct ClearOnExit {
        State& s;
        ~ClearOnExit() { s.keepGoing = nullptr; }
    } clear{s};
    s.keepGoing = [&] { return progress.report(progress.now); };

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

    const std::optional<int> languageId = runLanguage(*this, s, mel, params);
    if (!languageId)
        return result;
    result.languageId = *languageId;
    result.language = std::string(languageCode(*languageId));

    const int seekEnd = mel.nLenOrg();
    if (seekEnd < kDeltaMin) {
        m_progress.store(1.0);
        return result;
    }

    WindowLoop loop(model, s, params, *languageId, seekEnd, progress);
    int seek = 0;
    while (progress.report(loop.fractionAt(seek)) && seek + kDeltaMin < seekEnd) {
        try {
            s.encode(mel.window(seek).data());
        } catch (const State::Stopped&) {
            break;
        }
        const std::optional<WindowDecode> best = loop.decodeWithFallback(seek);
        if (!best)
            break;
        loop.cutSegments(*best, seek, result.segments);
        seek += loop.seekDelta(*best, seek);
    }
    if (!result.stopped)
        m_progress.store(1.0);
    return result;
}

} // namespace kavrin::whisper
