/*
 * Runs theme discovery and keeps the review state. startRun reads every segment of the codebook's
 * session, sorts them and hands their texts to a coroutine that asks the Ollama provider for up to
 * kMaximumThemes candidates. A generation counter and a stop source tie each run to its finish
 * call, so an outcome from a cancelled or superseded run is dropped. Accepting a candidate inserts
 * it as a code with a palette colour and reloads the codebook, while discard and restore only edit
 * a set. Every state change ends in update, which rebuilds the card rows and emits changed.
 */
#include "ThemeDiscoveryViewModel.h"

#include "CodebookViewModel.h"

#include <kavrin/model/CancellationError.h>
#include <kavrin/model/CodeName.h>

#include <QDateTime>

#include <algorithm>

namespace kavrin {

// finish checks cancelled first, so a cancelled outcome is ignored whatever failure or candidates
// it carries.
struct ThemeDiscoveryViewModel::Outcome {
    bool cancelled = false;
    std::optional<QString> failure;
    QList<ThemeCandidate> candidates;
};

namespace {

// Everything a run does away from the sheet; it never throws.
QCoro::Task<ThemeDiscoveryViewModel::Outcome> discover(OllamaThemeDiscoveryProvider provider, QList<QString> texts,
                                                       QList<Code> existingCodes, std::stop_token stop,
                                                       std::function<void()> onModelLoaded);

} // namespace

ThemeDiscoveryViewModel::ThemeDiscoveryViewModel(QObject* parent)
    : QObject(parent), m_list(new ThemeCandidateListModel(this))
{
}

ThemeDiscoveryViewModel::~ThemeDiscoveryViewModel()
{
    // This only asks a run under way to stop; onModelLoaded guards itself with a QPointer.
    if (m_runStop)
        m_runStop->request_stop();
}

const QStringList& ThemeDiscoveryViewModel::palette()
{
    static const QStringList colors{
        QStringLiteral("#4C7CF0"), QStringLiteral("#E0684B"), QStringLiteral("#3FA46A"), QStringLiteral("#B05CC6"),
        QStringLiteral("#D99A2B"), QStringLiteral("#4BA8B8"), QStringLiteral("#C6537E"), QStringLiteral("#7A6FDC"),
        QStringLiteral("#6B8E3B"), QStringLiteral("#A8663C"),
    };
    return colors;
}

QString ThemeDiscoveryViewModel::nextColor(const QList<Code>& existingCodes, int acceptedSoFar)
{
    QSet<QString> taken{QStringLiteral("#000000")};
    for (const Code& code : existingCodes)
        taken.insert(code.colorHex);
    // Colours are compared as exact strings. For example, with the first three palette colours
    // used by codes, "#B05CC6" is returned.
    for (const QString& color : palette()) {
        if (!taken.contains(color))
            return color;
    }
    // With every palette colour taken, the colour cycles by accepted count: 12 accepted gives
    // index 2, "#3FA46A".
    return palette().at(acceptedSoFar % palette().size());
}

void ThemeDiscoveryViewModel::setCodebook(CodebookViewModel* codebook)
{
    if (m_codebook == codebook)
        return;
    m_codebook = codebook;
    emit codebookChanged();
}

QString ThemeDiscoveryViewModel::phase() const
{
    switch (m_phase) {
    case Phase::running: return QStringLiteral("running");
    case Phase::reviewing: return QStringLiteral("reviewing");
    case Phase::failed: return QStringLiteral("failed");
    }
    return {};
}

void ThemeDiscoveryViewModel::update()
{
    QList<ThemeCandidateListModel::Row> rows;
    rows.reserve(m_candidates.size());
    for (const ThemeCandidate& candidate : std::as_const(m_candidates))
        rows.append({candidate, m_acceptedIds.contains(candidate.id), m_discardedIds.contains(candidate.id)});
    m_list->setRows(rows);
    emit changed();
}

void ThemeDiscoveryViewModel::startRun()
{
    cancelRun();
    m_phase = Phase::running;
    m_loadingModel = false;
    m_failureMessage.clear();
    // Each run starts clean: the previous run's candidates and decisions are not this one's.
    m_candidates.clear();
    m_acceptedIds.clear();
    m_discardedIds.clear();
    m_saveError.reset();
    // The run's generation. finish and onModelLoaded compare it with m_generation, so any later
    // startRun, cancelRun or setCandidatesForTest makes them ignore this run.
    const int generation = ++m_generation;
    // The running phase, with no candidates, is shown before the segments are read on this thread.
    update();

    ProjectSession* session = m_codebook ? m_codebook->session() : nullptr;
    // Without a codebook or session, the sheet stays in the running phase and no run starts.
    if (!session)
        return;
    QList<Segment> segments;
    try {
        segments = session->fetchAllSegments();
    } catch (...) {
        finish(generation, Outcome{false,
                                   QStringLiteral("Couldn't read the project's transcripts: ")
                                       + currentExceptionDescription(std::current_exception()),
                                   {}});
        return;
    }
    // Ties keep storage order. orderIndex is numbered within each recording, so two recordings
    // with segments 0 and 1 come out as A0, B0, A1, B1 when A is stored first.
    std::stable_sort(segments.begin(), segments.end(),
                     [](const Segment& a, const Segment& b) { return a.orderIndex < b.orderIndex; });
    if (segments.isEmpty()) {
        finish(generation, Outcome{false,
                                   QStringLiteral("This project has no transcribed recordings yet \u2014 transcribe "
                                                  "something first, then discover themes."),
                                   {}});
        return;
    }
    QList<QString> texts;
    texts.reserve(segments.size());
    for (const Segment& segment : segments)
        texts.append(segment.text);

    // This stays true until the provider calls onModelLoaded or the run finishes.
    m_loadingModel = true;
    update();
    m_runStop = std::make_unique<std::stop_source>();
    const OllamaThemeDiscoveryProvider provider(m_codebook->suggestionModel(), m_codebook->ollamaBaseUrl());
    QPointer<ThemeDiscoveryViewModel> self(this);
    // This may run after the view model is gone or after a newer run has started; the QPointer and
    // generation checks then make it do nothing.
    auto onModelLoaded = [self, generation] {
        if (!self || generation != self->m_generation)
            return;
        self->m_loadingModel = false;
        emit self->changed();
    };
    QCoro::connect(discover(provider, std::move(texts), m_codebook->codes(), m_runStop->get_token(), onModelLoaded), this,
                   [this, generation](Outcome outcome) { finish(generation, std::move(outcome)); });
}

void ThemeDiscoveryViewModel::finish(int generation, Outcome outcome)
{
    if (generation != m_generation || outcome.cancelled)
        return; // a cancelled or superseded run changes nothing
    // Only the current run's result gets this far. On failure the candidates stay empty, because
    // startRun cleared them.
    m_runStop.reset();
    m_loadingModel = false;
    if (outcome.failure) {
        m_phase = Phase::failed;
        m_failureMessage = *outcome.failure;
    } else {
        m_candidates = std::move(outcome.candidates);
        m_phase = Phase::reviewing;
    }
    update();
}

void ThemeDiscoveryViewModel::cancelRun()
{
    // The increment happens even with no run under way, so any pending callback of an earlier run
    // becomes stale.
    ++m_generation;
    if (m_runStop) {
        m_runStop->request_stop();
        m_runStop.reset();
    }
}

void ThemeDiscoveryViewModel::accept(const QString& id)
{
    // A string that does not parse gives a null QUuid, which matches only a candidate with a null
    // id.
    const QUuid wanted(id);
    const auto candidate = std::find_if(m_candidates.cbegin(), m_candidates.cend(),
                                        [&](const ThemeCandidate& c) { return c.id == wanted; });
    ProjectSession* session = m_codebook ? m_codebook->session() : nullptr;
    // Accepting twice does nothing. A discarded candidate can still be accepted, and it stays in
    // the discarded set.
    if (candidate == m_candidates.cend() || !session || m_acceptedIds.contains(wanted))
        return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // A model's name may span lines; the codebook keeps names on one.
    const Code code{QUuid::createUuid(),
                    QUuid::createUuid(),
                    oneLineCodeName(candidate->name),
                    nextColor(m_codebook->codes(), acceptedCount()),
                    candidate->definition,
                    now,
                    now};
    try {
        session->insertCode(code);
    } catch (...) {
        // On failure the candidate stays unaccepted, and the message shows until dismissSaveError.
        m_saveError = AppAlertError::make(currentExceptionDescription(std::current_exception()));
        update();
        return;
    }
    m_acceptedIds.insert(wanted);
    m_codebook->reload(); // the next accepted theme sees this colour taken
    update();
}

void ThemeDiscoveryViewModel::discard(const QString& id)
{
    // The id is not checked against the candidates, and inserting it twice leaves the set
    // unchanged.
    m_discardedIds.insert(QUuid(id));
    update();
}

void ThemeDiscoveryViewModel::restore(const QString& id)
{
    m_discardedIds.remove(QUuid(id));
    update();
}

void ThemeDiscoveryViewModel::dismissSaveError()
{
    m_saveError.reset();
    update();
}

void ThemeDiscoveryViewModel::setCandidatesForTest(QList<ThemeCandidate> candidates)
{
    // A run under way is cancelled first, so its result cannot replace these candidates.
    cancelRun();
    m_candidates = std::move(candidates);
    m_phase = Phase::reviewing;
    update();
}

namespace {

QCoro::Task<ThemeDiscoveryViewModel::Outcome> discover(OllamaThemeDiscoveryProvider provider, QList<QString> texts,
                                                       QList<Code> existingCodes, std::stop_token stop,
                                                       std::function<void()> onModelLoaded)
{
    ThemeDiscoveryViewModel::Outcome outcome;
    try {
        // The stop token and the loading callback pass through to the provider unchanged.
        outcome.candidates = co_await provider.discoverThemes(std::move(texts), std::move(existingCodes),
                                                              ThemeDiscoveryViewModel::kMaximumThemes, stop,
                                                              std::move(onModelLoaded));
    } catch (const CancellationError&) {
        outcome.cancelled = true;
    } catch (const OllamaError& error) {
        outcome.failure = error.message();
    } catch (...) {
        outcome.failure = currentExceptionDescription(std::current_exception());
    }
    // If a stop was requested while the provider still returned candidates or an error, the
    // outcome counts as cancelled, and finish drops it.
    if (stop.stop_requested())
        outcome.cancelled = true;
    co_return outcome;
}

} // namespace

} // namespace kavrin
