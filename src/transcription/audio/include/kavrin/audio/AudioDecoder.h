#pragma once
// FFmpeg-backed decoding of whole media files into the one sample format the recognizer and
// the diarizer share: 16 kHz, mono, 32-bit float.

#include <kavrin/model/Error.h>

#include <QString>

#include <functional>
#include <vector>

namespace kavrin::audio {

inline constexpr int kSampleRate = 16000;

// The longest recording Kavrin takes: 8 hours, a whole day of fieldwork or a long focus
// group. Its samples take 1.8 GB, which with the models still fits a computer with 8 GB.
inline constexpr double kMaxMediaSeconds = 8 * 3600.0;

// A file that can't be read as media, has no audio track, or whose audio can't be decoded.
// The description is a complete sentence naming the file.
class AudioDecodingError : public Error {
public:
    using Error::Error;
};

// Media longer than the limit; the description names the file and the limit.
class MediaTooLongError : public AudioDecodingError {
public:
    MediaTooLongError(const QString& fileName, double limitSeconds = kMaxMediaSeconds);
};

// Throws MediaTooLongError naming `fileName` when `seconds` exceeds kMaxMediaSeconds.
void checkMediaDuration(double seconds, const QString& fileName);

// Decodes the first (best) audio stream of the file at `path`, resampled and mixed down to
// 16 kHz mono float. `isCancelled` is polled while decoding; when it returns true the
// decoder throws kavrin::CancellationError. Throws AudioDecodingError on any failure, and
// MediaTooLongError as soon as the audio runs past `maxSeconds` (a second's grace for codec
// padding), whatever the file's header said.
std::vector<float> decodeAudioFile(const QString& path, const std::function<bool()>& isCancelled = {},
                                   double maxSeconds = kMaxMediaSeconds);

// Length of the media in seconds: the container's duration, else the audio (or any) stream's
// duration, else the length of the decoded audio (decoded no further than just past
// kMaxMediaSeconds). Throws AudioDecodingError for a file that is not readable media.
double probeMediaDuration(const QString& path);

} // namespace kavrin::audio
