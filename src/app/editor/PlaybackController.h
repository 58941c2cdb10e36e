#pragma once
// The editor's playback: the media player of the recording (made on first use), play and
// pause, a segment played from its start, skip back, the rate, and Follow Playback, which
// marks the row holding the playhead in the segment list.

#include "AppAlertError.h"

#include <kavrin/model/Records.h>

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

class QAudioOutput;
class QMediaPlayer;

namespace kavrin {

class SegmentListModel;

class PlaybackController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the transcript editor")
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY playingChanged)
    Q_PROPERTY(double playbackRate READ playbackRate WRITE setPlaybackRate NOTIFY playbackRateChanged)
    Q_PROPERTY(bool followsPlayback READ followsPlayback WRITE setFollowsPlayback NOTIFY followsPlaybackChanged)
    Q_PROPERTY(QString playheadSegmentId READ playheadSegmentIdText NOTIFY playheadChanged)
    Q_PROPERTY(bool hasPlaybackError READ hasPlaybackError NOTIFY playbackErrorChanged)
    Q_PROPERTY(QString playbackErrorMessage READ playbackErrorMessage NOTIFY playbackErrorChanged)

public:
    // Where the recording's media lies: the project folder and the path stored for it.
    struct Media {
        QString projectRoot;
        QString storedPath;
    };

    // Plays the media `media` names (asked when the player is made) over the rows of `rows`.
    PlaybackController(SegmentListModel* rows, std::function<std::optional<Media>()> media, QObject* parent = nullptr);

    // Creates the player on first use; a missing file raises the playback alert.
    QMediaPlayer* ensurePlayer();
    QMediaPlayer* player() const { return m_player; }
    // Whether the machine has a sound device (tests choose the answer).
    void setSoundDeviceProbe(std::function<bool()> probe) { m_hasSoundDevice = std::move(probe); }
    void warnWithoutSoundDevice();

    Q_INVOKABLE void togglePlayback();
    void playSegment(const QUuid& segmentId);
    Q_INVOKABLE void playFrom(const QString& segmentId) { playSegment(QUuid::fromString(segmentId)); }
    // Back 5 seconds (to the start at most); nothing before playback has begun.
    Q_INVOKABLE void skipBack();
    static constexpr qint64 skipBackMs = 5000;

    bool isPlaying() const { return m_isPlaying; }
    // 0.5× to 2×; the player keeps the pitch.
    static constexpr double minimumPlaybackRate = 0.5;
    static constexpr double maximumPlaybackRate = 2.0;
    double playbackRate() const { return m_playbackRate; }
    void setPlaybackRate(double rate);
    // Follow Playback: while on, the row holding the playhead is marked and kept in view.
    bool followsPlayback() const { return m_followsPlayback; }
    void setFollowsPlayback(bool follows);
    QString playheadSegmentIdText() const;
    // The row whose time span [start, end) holds `seconds`, or -1 (in a gap, before the
    // first or after the last). Where spans overlap, the one that began last: its speaker
    // has just started talking. Rows are in list order, not necessarily by time.
    static int rowForPosition(const QList<Segment>& rows, double seconds);

    std::optional<AppAlertError> playbackError() const { return m_playbackError; }
    bool hasPlaybackError() const { return m_playbackError.has_value(); }
    QString playbackErrorMessage() const { return m_playbackError ? m_playbackError->message : QString(); }
    Q_INVOKABLE void dismissPlaybackError();

signals:
    void playingChanged();
    void playbackRateChanged();
    void followsPlaybackChanged();
    void playheadChanged();
    void playbackErrorChanged();
    // A brief in-window notice (playback without a sound device).
    void noticeRequested(const QString& message);
    // Follow Playback: the view scrolls just enough to show the row.
    void followRequested(int row);

private:
    void setPlaying(bool playing);
    void setPlaybackError(const QString& message);
    void updatePlayhead();

    SegmentListModel* m_rows;
    std::function<std::optional<Media>()> m_media;
    QMediaPlayer* m_player = nullptr;
    QAudioOutput* m_audioOutput = nullptr;
    std::function<bool()> m_hasSoundDevice; // unset: the machine is asked
    std::optional<qint64> m_pendingSeek;    // ms, applied once the file is open
    bool m_isPlaying = false;
    double m_playbackRate = 1.0;
    bool m_followsPlayback = false;
    std::optional<AppAlertError> m_playbackError;
};

} // namespace kavrin
