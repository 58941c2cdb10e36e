#pragma once
// FFmpeg-backed decoding of whole media files into the one sample format the recognizer and
// the diarizer share: 16 kHz, mono, 32-bit float.

#include <kavrin/model/Error.h>

#include <QString>

#include <functional>
#include <vector>

namespace kavrin::audio {

inline constexpr int kSampleRate = 16000;

// A file that can't be read as media, has no audio track, or whose audio can't be decoded.
// The description is a complete sentence naming the file.
class AudioDecodingError : public Error {
public:
    using Error::Error;
};

// Decodes the first (best) audio stream of the file at `path`, resampled and mixed down to
// 16 kHz mono float. `isCancelled` is polled while decoding; when it returns true the
// decoder throws kavrin::CancellationError. Throws AudioDecodingError on any failure.
std::vector<float> decodeAudioFile(const QString& path, const std::function<bool()>& isCancelled = {});

// Length of the media in seconds: the container's duration, else the audio (or any) stream's
// duration, else the length of the decoded audio. Throws AudioDecodingError for a file that
// is not readable media.
double probeMediaDuration(const QString& path);

} // namespace kavrin::audio
