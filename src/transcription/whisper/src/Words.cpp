#include "Words.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kavrin::whisper {

namespace {

constexpr int kMedianWidth = 7;
constexpr float kSecondsPerAudioFrame = 0.02f; // encoder positions: two mel frames each

void medianFilterRows(float* data, int rows, int cols, int width)
{
    const int half = width / 2;
    std::vector<float> row(static_cast<std::size_t>(cols)), window(static_cast<std::size_t>(width));
    for (int r = 0; r < rows; ++r) {
        float* d = data + std::size_t(r) * cols;
        std::copy(d, d + cols, row.begin());
        if (cols <= half)
            continue;
        for (int c = 0; c < cols; ++c) {
            for (int k = -half; k <= half; ++k) {
                int idx = c + k;
                if (idx < 0)
                    idx = -idx; // reflect at the edges
                if (idx >= cols)
                    idx = 2 * (cols - 1) - idx;
                window[std::size_t(k + half)] = row[std::size_t(std::clamp(idx, 0, cols - 1))];
            }
            std::nth_element(window.begin(), window.begin() + half, window.end());
            d[c] = window[std::size_t(half)];
        }
    }
}

bool writtenWithoutSpaces(int languageId)
{
    const std::string_view code = languageCode(languageId);
    return code == "zh" || code == "ja" || code == "th" || code == "lo" || code == "my" || code == "yue";
}

} // namespace

std::vector<std::pair<int, int>> dtwPath(const std::vector<float>& cost, int rows, int cols)
{
    if (rows <= 0 || cols <= 0)
        return {};
    const float inf = std::numeric_limits<float>::infinity();
    const int w = cols + 1;
    std::vector<float> acc(std::size_t(rows + 1) * w, inf);
    std::vector<unsigned char> from(std::size_t(rows + 1) * w, 0); // 0 diagonal, 1 up, 2 left
    acc[0] = 0;
    for (int i = 1; i <= rows; ++i)
        for (int j = 1; j <= cols; ++j) {
            const float diag = acc[std::size_t(i - 1) * w + j - 1];
            const float up = acc[std::size_t(i - 1) * w + j];
            const float left = acc[std::size_t(i) * w + j - 1];
            float best = diag;
            unsigned char t = 0;
            if (up < best) {
                best = up;
                t = 1;
            }
            if (left < best) {
                best = left;
                t = 2;
            }
            acc[std::size_t(i) * w + j] = cost[std::size_t(i - 1) * cols + j - 1] + best;
            from[std::size_t(i) * w + j] = t;
        }
    std::vector<std::pair<int, int>> path;
    int i = rows, j = cols;
    while (i > 0 && j > 0) {
        path.emplace_back(i - 1, j - 1);
        const unsigned char t = from[std::size_t(i) * w + j];
        if (t == 0) {
            --i;
            --j;
        } else if (t == 1) {
            --i;
        } else {
            --j;
        }
    }
    // The first row and column are reached only through (0, 0), so nothing remains here.
    std::reverse(path.begin(), path.end());
    return path;
}

std::vector<int> rowStarts(const std::vector<std::pair<int, int>>& path, int rows)
{
    std::vector<int> starts(static_cast<std::size_t>(std::max(rows, 0)), -1);
    for (const auto& [r, c] : path)
        if (r >= 0 && r < rows && starts[std::size_t(r)] < 0)
            starts[std::size_t(r)] = c;
    int last = 0;
    for (int& s : starts) {
        if (s < 0)
            s = last;
        last = s;
    }
    return starts;
}

std::vector<Word> groupWords(const std::vector<TimedToken>& tokens, bool splitEveryToken)
{
    std::vector<Word> words;
    std::vector<float> probs;
    for (const auto& t : tokens) {
        const bool opens = words.empty() || splitEveryToken || (!t.bytes.empty() && t.bytes.front() == ' ');
        if (opens) {
            words.push_back(Word{t.bytes, t.start, t.end, 0});
            probs.clear();
        } else {
            words.back().text += t.bytes;
            words.back().end = t.end;
        }
        probs.push_back(t.probability);
        double logSum = 0;
        for (float p : probs)
            logSum += std::log(std::max(p, 1e-30f));
        words.back().probability = float(std::exp(logSum / double(probs.size())));
    }
    return words;
}

void addWordTimings(Transcriber::State& state, const Model& model, const std::vector<int>& promptInit,
                    std::span<Segment> segments, int seek, int nFrames, int languageId)
{
    const auto& hp = model.hparams();
    const auto& st = model.tokens();

    // The text tokens of the window, and where each segment's begin.
    std::vector<int> text;
    std::vector<float> textProbs;
    for (const auto& seg : segments)
        for (std::size_t k = 0; k < seg.tokens.size(); ++k)
            if (seg.tokens[k] < st.eot) {
                text.push_back(seg.tokens[k]);
                textProbs.push_back(k < seg.tokenProbabilities.size() ? seg.tokenProbabilities[k] : 0.0f);
            }
    const int nText = int(text.size());
    if (nText == 0)
        return;

    std::vector<int> tokens = promptInit;
    tokens.push_back(st.noTimestamps);
    const int first = int(tokens.size()) - 1; // the position that predicts the first text token
    tokens.insert(tokens.end(), text.begin(), text.end());
    tokens.push_back(st.eot);
    if (int(tokens.size()) > hp.nTextCtx)
        return;

    const int cols = std::clamp(nFrames / 2, 1, hp.nAudioCtx);
    const int rows = nText + 1;
    state.keepCrossAttention = true;
    state.resetCache();
    state.decode(tokens.data(), int(tokens.size()));
    state.keepCrossAttention = false;

    // Upper half of the decoder layers, every head: renormalised over the audio that exists,
    // standardised per frame across tokens, median-filtered along time, averaged.
    const int n = int(tokens.size());
    const int heads = hp.nTextHead;
    const int firstLayer = hp.nTextLayer / 2;
    std::vector<float> matrix(std::size_t(rows) * cols, 0.0f);
    std::vector<float> w(std::size_t(rows) * cols);
    int used = 0;
    for (int l = firstLayer; l < hp.nTextLayer; ++l) {
        const auto& att = state.crossAttention[std::size_t(l)];
        for (int h = 0; h < heads; ++h) {
            for (int r = 0; r < rows; ++r) {
                const float* src = att.data() + (std::size_t(h) * n + std::size_t(first + r)) * hp.nAudioCtx;
                double sum = 0;
                for (int c = 0; c < cols; ++c)
                    sum += src[c];
                const float inv = sum > 0 ? float(1.0 / sum) : 0.0f;
                for (int c = 0; c < cols; ++c)
                    w[std::size_t(r) * cols + c] = src[c] * inv;
            }
            for (int c = 0; c < cols; ++c) {
                double mean = 0, var = 0;
                for (int r = 0; r < rows; ++r)
                    mean += w[std::size_t(r) * cols + c];
                mean /= rows;
                for (int r = 0; r < rows; ++r) {
                    const double d = w[std::size_t(r) * cols + c] - mean;
                    var += d * d;
                }
                const double sd = std::sqrt(var / rows);
                for (int r = 0; r < rows; ++r)
                    w[std::size_t(r) * cols + c] = sd > 0 ? float((w[std::size_t(r) * cols + c] - mean) / sd) : 0.0f;
            }
            medianFilterRows(w.data(), rows, cols, kMedianWidth);
            for (std::size_t i = 0; i < w.size(); ++i)
                matrix[i] += w[i];
            ++used;
        }
    }
    state.crossAttention.clear();
    for (float& v : matrix)
        v = -v / float(std::max(used, 1));

    const auto starts = rowStarts(dtwPath(matrix, rows, cols), rows);
    const float offset = float(seek) / 100.0f;
    auto timeOf = [&](int row) { return offset + float(starts[std::size_t(row)]) * kSecondsPerAudioFrame; };

    const bool everyToken = writtenWithoutSpaces(languageId);
    int k = 0;
    for (auto& seg : segments) {
        std::vector<TimedToken> timed;
        for (std::size_t j = 0; j < seg.tokens.size(); ++j) {
            if (seg.tokens[j] >= st.eot)
                continue;
            const std::string_view bytes = model.tokenBytes(seg.tokens[j]);
            TimedToken t;
            t.bytes = std::string(bytes.substr(0, bytes.find('\0')));
            t.start = timeOf(k);
            t.end = k + 1 < rows ? timeOf(k + 1) : timeOf(k);
            t.probability = textProbs[std::size_t(k)];
            timed.push_back(std::move(t));
            ++k;
        }
        seg.words = groupWords(timed, everyToken);
        // Keep words inside their segment where the segment's own times allow it.
        if (seg.end >= seg.start)
            for (auto& word : seg.words) {
                word.start = std::clamp(word.start, seg.start, seg.end);
                word.end = std::clamp(word.end, word.start, seg.end);
            }
    }
}

} // namespace kavrin::whisper
