/*
 * Lets the transcript editor's rows give a segment another speaker, give it a new named speaker,
 * or merge one speaker into another, each through one call on the editor's speaker store. Every
 * store result goes to the editor's applySpeakerChange so the shown rows follow, and any exception
 * goes to reportSpeakerChangeError instead. Naming and merging take two steps: beginNewSpeaker and
 * requestMerge set a pending state that the QML properties read after changed, saveNewSpeaker and
 * confirmMerge act on it, and cancelNewSpeaker and dismissMerge drop it. The menus are built from
 * the segment model's speaker lookup and the editor's segments.
 */
#include "SpeakerAttribution.h"

#include "AppAlertError.h"
#include "ProjectViewModel.h"
#include "SegmentListModel.h"
#include "TranscriptEditorViewModel.h"

#include <QHash>
#include <QSet>
#include <QVariantMap>

#include <algorithm>
#include <utility>

namespace kavrin {

SpeakerAttribution::SpeakerAttribution(QObject* parent) : QObject(parent) {}

void SpeakerAttribution::setEditor(TranscriptEditorViewModel* editor)
{
    if (m_editor == editor)
        return;
    m_editor = editor;
    // A pending prompt or merge refers to the previous editor's segments and speakers, so both are
    // dropped.
    m_namingSegmentId.reset();
    m_pendingMerge.reset();
    emit editorChanged();
    emit changed();
}

QString SpeakerAttribution::nameOf(const QUuid& speakerId) const
{
    // An id missing from the lookup yields a default Speaker, so an empty name, the same as with
    // no editor.
    return m_editor ? m_editor->segmentModel()->speakerLookup().value(speakerId).displayName : QString();
}

int SpeakerAttribution::segmentCountOf(const QUuid& speakerId) const
{
    if (!m_editor)
        return 0;
    // A segment without a speaker never counts, since an empty optional never equals an id.
    return int(std::count_if(m_editor->segments().begin(), m_editor->segments().end(),
                             [&](const Segment& s) { return s.speakerId == speakerId; }));
}

QVariantList SpeakerAttribution::speakerChoices(const QString& segmentId) const
{
    QVariantList out;
    if (!m_editor)
        return out;
    const auto segment = m_editor->segment(QUuid::fromString(segmentId));
    if (!segment)
        return out;
    const QHash<QUuid, Speaker>& speakers = m_editor->segmentModel()->speakerLookup();
    // Speakers in the order they first speak: segments by B, A, B with C silent give B, A, then C
    // after the sort below.
    QList<QUuid> order;
    QSet<QUuid> seen;
    for (const Segment& s : m_editor->segments()) {
        // Ids absent from the lookup are skipped, so every id in `order` has an entry for the
        // lookup below.
        if (s.speakerId && speakers.contains(*s.speakerId) && !seen.contains(*s.speakerId)) {
            seen.insert(*s.speakerId);
            order.append(*s.speakerId);
        }
    }
    QList<Speaker> silent;
    for (const Speaker& speaker : speakers) {
        if (!seen.contains(speaker.id))
            silent.append(speaker);
    }
    // Ties on the locale-aware name fall back to the id string, so two speakers with one name keep
    // a fixed order.
    std::sort(silent.begin(), silent.end(), [](const Speaker& a, const Speaker& b) {
        const int byName = QString::localeAwareCompare(a.displayName, b.displayName);
        return byName != 0 ? byName < 0 : a.id.toString() < b.id.toString();
    });
    for (const Speaker& speaker : silent)
        order.append(speaker.id);
    for (const QUuid& id : order) {
        const Speaker& speaker = speakers[id];
        // Ids leave without braces; the methods taking them back parse them with
        // QUuid::fromString.
        out.append(QVariantMap{{QStringLiteral("id"), id.toString(QUuid::WithoutBraces)},
                               {QStringLiteral("name"), speaker.displayName},
                               {QStringLiteral("color"), speaker.colorHex},
                               {QStringLiteral("current"), segment->speakerId == id}});
    }
    return out;
}

QVariantList SpeakerAttribution::mergeChoices(const QString& segmentId) const
{
    QVariantList out;
    if (!m_editor)
        return out;
    const auto segment = m_editor->segment(QUuid::fromString(segmentId));
    // Without a known speaker on the segment there is nothing to merge from, so nothing is
    // offered.
    if (!segment || !segment->speakerId || !m_editor->segmentModel()->speakerLookup().contains(*segment->speakerId))
        return out;
    const QString from = nameOf(*segment->speakerId);
    // Reusing speakerChoices gives the merge targets the menu's order; the segment's own speaker
    // is skipped, as requestMerge refuses merging a speaker into itself.
    for (const QVariant& choice : speakerChoices(segmentId)) {
        const QVariantMap entry = choice.toMap();
        if (entry.value(QStringLiteral("current")).toBool())
            continue;
        out.append(
            QVariantMap{{QStringLiteral("fromId"), segment->speakerId->toString(QUuid::WithoutBraces)},
                        {QStringLiteral("intoId"), entry.value(QStringLiteral("id"))},
                        {QStringLiteral("text"),
                         QStringLiteral("Merge %1 into %2…").arg(from, entry.value(QStringLiteral("name")).toString())}});
    }
    return out;
}

int SpeakerAttribution::rowOf(const QString& segmentId) const
{
    return m_editor ? m_editor->rowOf(QUuid::fromString(segmentId)) : -1;
}

void SpeakerAttribution::changeSpeaker(const QString& segmentId, const QString& speakerId)
{
    if (!m_editor)
        return;
    const QUuid segment = QUuid::fromString(segmentId), speaker = QUuid::fromString(speakerId);
    const auto current = m_editor->segment(segment);
    // Choosing the speaker the segment already has stores nothing.
    if (!current || current->speakerId == speaker)
        return;
    try {
        // The store returns the changed segment, handed on as a one-entry list; no speaker is
        // added or removed.
        m_editor->applySpeakerChange({m_editor->speakerStore().changeSegmentSpeaker(segment, speaker)});
    } catch (...) {
        m_editor->reportSpeakerChangeError(currentExceptionDescription(std::current_exception()));
    }
}

QString SpeakerAttribution::proposedNewSpeakerName() const
{
    QSet<QString> taken;
    if (m_editor) {
        for (const Speaker& speaker : m_editor->segmentModel()->speakerLookup())
            taken.insert(speaker.displayName.trimmed());
    }
    // Counting starts past the number of distinct trimmed names: with "Speaker 1", "Speaker 2" and
    // "Ana" it tries 4 first and returns "Speaker 4", moving on while the name is taken.
    for (int n = int(taken.size()) + 1;; ++n) {
        const QString name = QStringLiteral("Speaker %1").arg(n);
        if (!taken.contains(name))
            return name;
    }
}

void SpeakerAttribution::beginNewSpeaker(const QString& segmentId)
{
    // The prompt opens only for a segment the editor shows.
    if (!m_editor || !m_editor->segment(QUuid::fromString(segmentId)))
        return;
    m_namingSegmentId = QUuid::fromString(segmentId);
    m_newSpeakerName = proposedNewSpeakerName();
    emit changed();
}

void SpeakerAttribution::setNewSpeakerName(const QString& name)
{
    if (m_newSpeakerName == name)
        return;
    m_newSpeakerName = name;
    emit changed();
}

void SpeakerAttribution::saveNewSpeaker()
{
    if (!m_editor || !m_namingSegmentId)
        return;
    const QString trimmed = m_newSpeakerName.trimmed();
    const QString name = trimmed.isEmpty() ? proposedNewSpeakerName() : trimmed;
    try {
        // The store creates the speaker with the fixed colour and moves the segment to it; both go
        // to the editor, so the new speaker joins the lookup.
        const auto [segment, speaker] = m_editor->speakerStore().moveSegmentToNewSpeaker(*m_namingSegmentId, name,
                                                                                         QLatin1String(newSpeakerColor));
        m_editor->applySpeakerChange({segment}, speaker);
    } catch (...) {
        // The typed name stays in the open prompt.
        m_editor->reportSpeakerChangeError(currentExceptionDescription(std::current_exception()));
        return;
    }
    // The prompt closes only after the store succeeded.
    cancelNewSpeaker();
}

void SpeakerAttribution::cancelNewSpeaker()
{
    m_namingSegmentId.reset();
    m_newSpeakerName.clear();
    emit changed();
}

void SpeakerAttribution::requestMerge(const QString& fromId, const QString& intoId)
{
    const QUuid from = QUuid::fromString(fromId), into = QUuid::fromString(intoId);
    // Both speakers must be known and differ, otherwise no confirmation is asked.
    if (!m_editor || from == into || !m_editor->segmentModel()->speakerLookup().contains(from)
        || !m_editor->segmentModel()->speakerLookup().contains(into))
        return;
    m_pendingMerge = Merge{from, into};
    emit changed();
}

QString SpeakerAttribution::pendingMergeTitle() const
{
    return m_pendingMerge
               ? QStringLiteral("Merge %1 into %2?").arg(nameOf(m_pendingMerge->from), nameOf(m_pendingMerge->into))
               : QString();
}

QString SpeakerAttribution::pendingMergeMessage() const
{
    if (!m_pendingMerge)
        return QString();
    const QString from = nameOf(m_pendingMerge->from), into = nameOf(m_pendingMerge->into);
    // Counted at each read from the editor's current segments: one gives "The 1 segment", three
    // give "All 3 segments".
    const int count = segmentCountOf(m_pendingMerge->from);
    const QString segments = count == 1 ? QStringLiteral("The 1 segment") : QStringLiteral("All %1 segments").arg(count);
    return QStringLiteral("%1 of %2 will be attributed to %3, and %2 will be removed from this recording. "
                          "Codes stay on their segments.")
        .arg(segments, from, into);
}

void SpeakerAttribution::confirmMerge()
{
    // The pending merge is taken and cleared before storing, so the confirmation closes even when
    // the store throws.
    const auto merge = std::exchange(m_pendingMerge, std::nullopt);
    emit changed();
    if (!m_editor || !merge)
        return;
    try {
        // The speaker merged away is passed as removed, so it leaves the editor's speakers along
        // with its segments changing.
        m_editor->applySpeakerChange(m_editor->speakerStore().mergeSpeakers(merge->from, merge->into), std::nullopt,
                                     merge->from);
    } catch (...) {
        m_editor->reportSpeakerChangeError(currentExceptionDescription(std::current_exception()));
    }
}

void SpeakerAttribution::dismissMerge()
{
    m_pendingMerge.reset();
    emit changed();
}

} // namespace kavrin
