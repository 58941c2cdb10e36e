#include "PlaybackController.h"

#include "SegmentListModel.h"

#include <kavrin/data/QProjectBundle.h>

#include <QAudioDevice>
#include <QAudioOutput>
#include <QDir>
#include <QFileInfo>
#include <QMediaDevices>
#include <QMediaPlayer>

#include <algorithm>
#include <cmath>

namespace kavrin {

PlaybackController::PlaybackController(SegmentListModel* rows, std::function<std::optional<Media>()> media, QObject* parent)
    : QObject(parent), m_rows(rows), m_media(std::move(media))
{
}

void PlaybackController::setPlaying(bool playing)
{
    if (playing == m_isPlaying)
        return;
    m_isPlaying = playing;
    emit playingChanged();
}

void PlaybackController::setPlaybackError(const QString& message)
{
    m_playbackError = AppAlertError::make(message);
    emit playbackErrorChanged();
}

void PlaybackController::dismissPlaybackError()
{
    m_playbackError.reset();
    emit playbackErrorChanged();
}

QMediaPlayer* PlaybackController::ensurePlayer()
{
    if (m_player)
        return m_player;
    const auto media = m_media ? m_media() : std::nullopt;
    if (!media)
        return nullptr;
    const QString stored = QDir(media->projectRoot).filePath(media->storedPath);
    // The stored path may have been edited to name any file: outside the project's media
    // folder it counts as missing.
    const QString path = QProjectBundle::mediaPathIn(media->projectRoot, media->storedPath);
    const QFileInfo file(path);
    // Without this check a missing file would play nothing and say nothing.
    if (path.isEmpty() || !file.isFile() || !file.isReadable()) {
        setPlaybackError(
            QStringLiteral("The media file “%1” of this recording is missing or can't be read, so it can't be played.")
                .arg(QDir::toNativeSeparators(stored)));
        return nullptr;
    }
    m_player = new QMediaPlayer(this);
    m_audioOutput = new QAudioOutput(this);
    m_player->setAudioOutput(m_audioOutput);
    m_player->setPlaybackRate(m_playbackRate);
    connect(m_player, &QMediaPlayer::positionChanged, this, &PlaybackController::updatePlayhead);
    // The button follows what the player really does: it reads "Play" again at the end.
    connect(m_player, &QMediaPlayer::playbackStateChanged, this,
            [this](QMediaPlayer::PlaybackState state) { setPlaying(state == QMediaPlayer::PlayingState); });
    connect(m_player, &QMediaPlayer::errorOccurred, this, [this, path](QMediaPlayer::Error, const QString& message) {
        setPlaying(false);
        setPlaybackError(
            QStringLiteral("The media file “%1” of this recording couldn't be played: %2")
                .arg(QDir::toNativeSeparators(path), message.isEmpty() ? QStringLiteral("unknown error.") : message));
    });
    // A seek asked for while the file is still opening would be dropped; it waits.
    connect(m_player, &QMediaPlayer::seekableChanged, this, [this](bool seekable) {
        if (seekable && m_pendingSeek)
            m_player->setPosition(*std::exchange(m_pendingSeek, std::nullopt));
    });

    m_player->setSource(QUrl::fromLocalFile(path));
    return m_player;
}

// Without a sound device the player runs on in silence: the user hears nothing and sees
// "Pause". Said each time playback starts, as the device may come and go.
void PlaybackController::warnWithoutSoundDevice()
{
    if (!(m_hasSoundDevice ? m_hasSoundDevice() : !QMediaDevices::audioOutputs().isEmpty()))
        emit noticeRequested(QStringLiteral("No sound device found: the recording plays without sound. Connect "
                                            "speakers or headphones, or check your desktop's sound settings."));
}

void PlaybackController::togglePlayback()
{
    if (!m_player) {
        if (QMediaPlayer* player = ensurePlayer()) {
            warnWithoutSoundDevice();
            player->play();
            setPlaying(true);
        }
        return;
    }
    // The player may report its new state from within play() or pause().
    const bool wasPlaying = m_isPlaying;
    if (wasPlaying) {
        m_player->pause();
    } else {
        warnWithoutSoundDevice();
        m_player->play();
    }
    setPlaying(!wasPlaying);
}

void PlaybackController::playSegment(const QUuid& segmentId)
{
    const auto s = m_rows->segment(segmentId);
    if (!s)
        return;
    QMediaPlayer* player = ensurePlayer();
    if (!player)
        return;
    // The start on a 1/600 s grid, as an exact position in milliseconds.
    const qint64 position = std::isfinite(s->start) ? qint64(std::llround(std::round(s->start * 600) * 1000 / 600)) : 0;
    if (!player->isSeekable())
        m_pendingSeek = position;
    else
        player->setPosition(position);
    warnWithoutSoundDevice();
    player->play();
    setPlaying(true);
}

void PlaybackController::skipBack()
{
    if (!m_player)
        return;
    if (m_pendingSeek)
        m_pendingSeek = std::max<qint64>(0, *m_pendingSeek - skipBackMs);
    else
        m_player->setPosition(std::max<qint64>(0, m_player->position() - skipBackMs));
    updatePlayhead();
}

void PlaybackController::setPlaybackRate(double rate)
{
    rate = std::clamp(std::isfinite(rate) ? rate : 1.0, minimumPlaybackRate, maximumPlaybackRate);
    if (rate == m_playbackRate)
        return;
    m_playbackRate = rate;
    // Qt 6.4 has no pitch setting: the media backend time-stretches, keeping the pitch.
    if (m_player)
        m_player->setPlaybackRate(rate);
    emit playbackRateChanged();
}

void PlaybackController::setFollowsPlayback(bool follows)
{
    if (follows == m_followsPlayback)
        return;
    m_followsPlayback = follows;
    emit followsPlaybackChanged();
    updatePlayhead();
}

int PlaybackController::rowForPosition(const QList<Segment>& rows, double seconds)
{
    int found = -1;
    for (int row = 0; row < rows.size(); ++row) {
        const Segment& s = rows[row];
        if (seconds < s.start || seconds >= s.end)
            continue;
        if (found < 0 || s.start > rows[found].start)
            found = row;
    }
    return found;
}

void PlaybackController::updatePlayhead()
{
    std::optional<QUuid> id;
    int row = -1;
    if (m_followsPlayback && m_player) {
        row = rowForPosition(m_rows->segments(), double(m_player->position()) / 1000.0);
        if (row >= 0)
            id = m_rows->segments().at(row).id;
    }
    if (id == m_rows->marked(SegmentListModel::Mark::playhead))
        return;
    m_rows->setMarked(SegmentListModel::Mark::playhead, id);
    emit playheadChanged();
    if (row >= 0)
        emit followRequested(row);
}

QString PlaybackController::playheadSegmentIdText() const
{
    const auto id = m_rows->marked(SegmentListModel::Mark::playhead);
    return id ? id->toString(QUuid::WithoutBraces) : QString();
}

} // namespace kavrin
