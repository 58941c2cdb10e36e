#pragma once
// Correcting who spoke in the transcript editor: a segment to another speaker of the recording
// or to a new one, and one speaker merged into another after a confirmation. Each change is
// one store transaction; the editor's shown copy follows it. A speaker left without segments
// stays (it is still offered, and can be merged away) until the recording is transcribed again.

#include "TranscriptEditorViewModel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace kavrin {

class SpeakerAttribution : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(kavrin::TranscriptEditorViewModel* editor READ editor WRITE setEditor NOTIFY editorChanged)
    Q_PROPERTY(bool isNamingNewSpeaker READ isNamingNewSpeaker NOTIFY changed)
    Q_PROPERTY(QString newSpeakerName READ newSpeakerName WRITE setNewSpeakerName NOTIFY changed)
    Q_PROPERTY(bool hasPendingMerge READ hasPendingMerge NOTIFY changed)
    Q_PROPERTY(QString pendingMergeTitle READ pendingMergeTitle NOTIFY changed)
    Q_PROPERTY(QString pendingMergeMessage READ pendingMergeMessage NOTIFY changed)

public:
    // Colour of a speaker the researcher adds, as the engine gives every speaker it finds.
    static constexpr auto newSpeakerColor = "#808080";

    explicit SpeakerAttribution(QObject* parent = nullptr);

    TranscriptEditorViewModel* editor() const { return m_editor; }
    void setEditor(TranscriptEditorViewModel* editor);

    // The recording's speakers for a segment's menu: those who speak first come first, then
    // those left without segments by name. Each entry: id, name, color, current (the
    // segment's own speaker).
    Q_INVOKABLE QVariantList speakerChoices(const QString& segmentId) const;
    // The merges offered on a segment's row: its speaker into each other speaker. Each
    // entry: fromId, intoId, text ("Merge Bruno into Ana…").
    Q_INVOKABLE QVariantList mergeChoices(const QString& segmentId) const;

    // The segment's row in the editor's list, or -1 (where a keyboard-opened menu appears).
    Q_INVOKABLE int rowOf(const QString& segmentId) const;

    // "Change Speaker ▸ Ana": stored at once.
    Q_INVOKABLE void changeSpeaker(const QString& segmentId, const QString& speakerId);
    // "Change Speaker ▸ New Speaker…": asks for the name, proposing "Speaker N" (the first
    // number no speaker of the recording is called by); a blank name takes the proposal.
    Q_INVOKABLE void beginNewSpeaker(const QString& segmentId);
    Q_INVOKABLE void saveNewSpeaker();
    Q_INVOKABLE void cancelNewSpeaker();
    // "Merge Bruno into Ana…": asks first (Cancel is the default answer).
    Q_INVOKABLE void requestMerge(const QString& fromId, const QString& intoId);
    Q_INVOKABLE void confirmMerge();
    Q_INVOKABLE void dismissMerge();

    bool isNamingNewSpeaker() const { return m_namingSegmentId.has_value(); }
    QString newSpeakerName() const { return m_newSpeakerName; }
    void setNewSpeakerName(const QString& name);
    bool hasPendingMerge() const { return m_pendingMerge.has_value(); }
    QString pendingMergeTitle() const;
    QString pendingMergeMessage() const;

    // The name a new speaker of the shown recording is proposed.
    QString proposedNewSpeakerName() const;

signals:
    void editorChanged();
    void changed();

private:
    struct Merge {
        QUuid from;
        QUuid into;
    };
    QString nameOf(const QUuid& speakerId) const;
    int segmentCountOf(const QUuid& speakerId) const;

    QPointer<TranscriptEditorViewModel> m_editor;
    std::optional<QUuid> m_namingSegmentId;
    QString m_newSpeakerName;
    std::optional<Merge> m_pendingMerge;
};

} // namespace kavrin
