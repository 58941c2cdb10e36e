#pragma once
// Real media made on the fly with espeak-ng and ffmpeg (both installed by the install
// script), so decoding and import are exercised on what users actually bring.

#include <QString>
#include <QStringList>

namespace kavrin::testing {

// Runs a program to completion; returns its standard error on failure, an empty string on success.
QString runTool(const QString& program, const QStringList& arguments, int timeoutMs = 60000);

// Speaks `text` into a 16-bit WAV at `path`.
QString makeSpeechWav(const QString& path, const QString& text);

// Encodes `sourceWav` to `path` with the given extra ffmpeg arguments (codec, rate, ...).
QString encodeWith(const QString& sourceWav, const QString& path, const QStringList& codecArguments);

// An MP4 with a small test-pattern video track and, when `sourceWav` is not empty, the
// speech as an AAC track.
QString makeVideo(const QString& path, const QString& sourceWav, double videoSeconds);

// A FLAC file of `sourceWav` whose header claims `claimedSeconds` (the stream-info block's
// sample count rewritten): media whose header says something else than its audio.
QString makeFlacClaiming(const QString& path, const QString& sourceWav, double claimedSeconds);

// Writes bytes to a file (for files that only pretend to be media).
bool writeFile(const QString& path, const QByteArray& bytes);

} // namespace kavrin::testing
