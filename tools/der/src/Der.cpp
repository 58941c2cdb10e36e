/*
 * Computes diarization error by cutting the timeline at every reference and hypothesis boundary
 * and every collar edge, then dropping each piece whose midpoint falls inside a collar. For each
 * remaining piece, scoreDiarization records which speakers are active on each side and adds the
 * piece's length to a hypothesis-by-reference overlap matrix. bestAssignment turns that matrix
 * into a one-to-one label mapping. A second pass over the stored pieces then splits the error into
 * missed, false-alarm and confusion time. readRttm supplies the turns from SPEAKER lines.
 */
#include "kavrin/der/Der.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <stdexcept>

namespace kavrin::diarization {
namespace {

// Distinct speakers in order of first appearance; their positions index the flags from active and
// the rows and columns of the overlap matrix.
std::vector<std::string> speakersOf(const std::vector<Turn>& turns)
{
    std::vector<std::string> out;
    for (const Turn& t : turns)
        if (std::find(out.begin(), out.end(), t.speaker) == out.end())
            out.push_back(t.speaker);
    return out;
}

// Maximum-weight one-to-one assignment (Hungarian method on costs = -weight), square-padded.
std::vector<int> bestAssignment(const std::vector<std::vector<double>>& weight, std::size_t rows, std::size_t cols)
{
    // Pads the matrix to square size with zero-weight dummies and negates the weights, so
    // minimizing cost maximizes overlap; with 3 hypothesis labels and 2 reference speakers, n is 3
    // and one label is left on a dummy column.
    const std::size_t n = std::max(rows, cols);
    std::vector<std::vector<double>> a(n + 1, std::vector<double>(n + 1, 0.0));
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t j = 0; j < cols; ++j)
            a[i + 1][j + 1] = -weight[i][j];
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> u(n + 1, 0), v(n + 1, 0);
    std::vector<std::size_t> p(n + 1, 0), way(n + 1, 0);
    // Each pass adds row i and grows alternating paths by least reduced cost, adjusting the
    // potentials u and v, until it reaches a free column; p[j] is the row held by column j, and
    // index 0 is the sentinel.
    for (std::size_t i = 1; i <= n; ++i) {
        p[0] = i;
        std::size_t j0 = 0;
        std::vector<double> minv(n + 1, inf);
        std::vector<char> used(n + 1, 0);
        do {
            used[j0] = 1;
            const std::size_t i0 = p[j0];
            double delta = inf;
            std::size_t j1 = 0;
            for (std::size_t j = 1; j <= n; ++j) {
                if (used[j])
                    continue;
                const double cur = a[i0][j] - u[i0] - v[j];
                if (cur < minv[j]) {
                    minv[j] = cur;
                    way[j] = j0;
                }
                if (minv[j] < delta) {
                    delta = minv[j];
                    j1 = j;
                }
            }
            for (std::size_t j = 0; j <= n; ++j) {
                if (used[j]) {
                    u[p[j]] += delta;
                    v[j] -= delta;
                } else {
                    minv[j] -= delta;
                }
            }
            j0 = j1;
        } while (p[j0] != 0);
        // Walks back along way to shift every row on the found path to its new column.
        do {
            const std::size_t j1 = way[j0];
            p[j0] = p[j1];
            j0 = j1;
        } while (j0);
    }
    // Rows matched to padding columns, or left unmatched, stay -1.
    std::vector<int> rowToCol(rows, -1);
    for (std::size_t j = 1; j <= n; ++j)
        if (p[j] >= 1 && p[j] <= rows && j <= cols)
            rowToCol[p[j] - 1] = static_cast<int>(j - 1);
    return rowToCol;
}

} // namespace

DerResult scoreDiarization(const std::vector<Turn>& reference, const std::vector<Turn>& hypothesis, double collar)
{
    DerResult r;
    const std::vector<std::string> refSpk = speakersOf(reference);
    const std::vector<std::string> hypSpk = speakersOf(hypothesis);
    r.referenceSpeakers = static_cast<int>(refSpk.size());
    r.hypothesisSpeakers = static_cast<int>(hypSpk.size());

    // Elementary intervals between every boundary; collars around reference boundaries.
    std::vector<double> cuts;
    std::vector<std::pair<double, double>> noScore;
    for (const Turn& t : reference) {
        // Collar edges are cuts too, so each piece lies wholly inside or outside a collar and
        // testing its midpoint is enough.
        cuts.insert(cuts.end(), {t.start, t.end, t.start - collar, t.start + collar, t.end - collar, t.end + collar});
        if (collar > 0) {
            noScore.emplace_back(t.start - collar, t.start + collar);
            noScore.emplace_back(t.end - collar, t.end + collar);
        }
    }
    for (const Turn& t : hypothesis)
        cuts.insert(cuts.end(), {t.start, t.end});
    std::sort(cuts.begin(), cuts.end());
    // Duplicate cuts would make zero-length pieces; with collar 0 the collar cuts merge with the
    // turn boundaries here.
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

    // Turns are half-open, so a speaker ending exactly where another starts never counts in both
    // pieces; the find always succeeds because names were built from the same turns.
    auto active = [](const std::vector<Turn>& turns, const std::vector<std::string>& names, double mid) {
        std::vector<char> on(names.size(), 0);
        for (const Turn& t : turns)
            if (t.start <= mid && mid < t.end)
                on[std::find(names.begin(), names.end(), t.speaker) - names.begin()] = 1;
        return on;
    };
    struct Piece {
        double length;
        std::vector<char> ref, hyp;
    };
    std::vector<Piece> pieces;
    std::vector<std::vector<double>> overlap(hypSpk.size(), std::vector<double>(refSpk.size(), 0.0));
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
        const double mid = 0.5 * (cuts[i] + cuts[i + 1]);
        bool excluded = false;
        for (const auto& [a, b] : noScore)
            excluded = excluded || (a <= mid && mid < b);
        if (excluded)
            continue;
        Piece p{cuts[i + 1] - cuts[i], active(reference, refSpk, mid), active(hypothesis, hypSpk, mid)};
        for (std::size_t h = 0; h < hypSpk.size(); ++h)
            for (std::size_t s = 0; s < refSpk.size(); ++s)
                if (p.hyp[h] && p.ref[s])
                    overlap[h][s] += p.length;
        pieces.push_back(std::move(p));
    }
    // Maps each hypothesis row to a reference column, or -1 when it has none.
    const std::vector<int> map = bestAssignment(overlap, hypSpk.size(), refSpk.size());
    // A label whose assigned speaker it never overlaps is left out of the reported mapping; it
    // still scores no correct time.
    for (std::size_t h = 0; h < hypSpk.size(); ++h)
        if (map[h] >= 0 && overlap[h][map[h]] > 0)
            r.mapping[hypSpk[h]] = refSpk[map[h]];
    for (const Piece& p : pieces) {
        int nRef = 0, nHyp = 0, correct = 0;
        for (char c : p.ref)
            nRef += c;
        for (std::size_t h = 0; h < p.hyp.size(); ++h) {
            nHyp += p.hyp[h];
            if (p.hyp[h] && map[h] >= 0 && p.ref[map[h]])
                ++correct;
        }
        // Overlapped speech counts once per reference speaker: a 2 s piece with two reference
        // speakers and one hypothesis label mapped to one of them gives scored 4, missed 2 and
        // confusion 0.
        r.scored += p.length * nRef;
        r.missed += p.length * std::max(0, nRef - nHyp);
        r.falseAlarm += p.length * std::max(0, nHyp - nRef);
        r.confusion += p.length * (std::min(nRef, nHyp) - correct);
    }
    return r;
}

std::vector<Turn> readRttm(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("Cannot open RTTM file " + path);
    std::vector<Turn> turns;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        std::istringstream s(line);
        std::string type, file, channel, ortho, stype, name;
        double onset = 0, duration = 0;
        // Lines of any other type, and blank lines, are skipped.
        if (!(s >> type) || type != "SPEAKER")
            continue;
        // Fields after the speaker name are ignored; number is the one-based line number used in
        // the message.
        if (!(s >> file >> channel >> onset >> duration >> ortho >> stype >> name) || duration < 0 || !std::isfinite(onset)
            || !std::isfinite(duration))
            throw std::runtime_error(path + ":" + std::to_string(number) + ": unreadable SPEAKER line");
        turns.push_back({name, onset, onset + duration});
    }
    return turns;
}

} // namespace kavrin::diarization
