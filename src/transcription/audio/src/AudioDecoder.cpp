/*
 * Decodes media files with FFmpeg and measures their length. Both public entry points go through
 * openMedia, which checks the file and opens the container, and decodeUpTo, which picks the best
 * audio stream, discards the others and feeds packets to the decoder. Each decoded frame passes
 * through a resampler, rebuilt whenever the frame's format, rate or layout changes, into a
 * SampleSink that stops at one sample past the limit. A sample count beyond the limit is how
 * callers detect media that is too long. Every FFmpeg object is owned by a unique_ptr with a
 * matching deleter, so each throw releases what was opened.
 */
#include <kavrin/audio/AudioDecoder.h>

#include <kavrin/model/CancellationError.h>

#include <QFileInfo>

#include <memory>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libswresample/swresample.h>
}

namespace kavrin::audio {

namespace {

// The program keeps no log; FFmpeg's own diagnostics would go to stderr.
void silenceFfmpegLog()
{
    // call_once sets the level only once per process, even when decoding starts on several threads
    // at the same time.
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

QString avErrorText(int code)
{
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buffer, sizeof buffer);
    return QString::fromUtf8(buffer);
}

// FFmpeg's release functions take a pointer to the pointer; each deleter passes its own by-value
// copy, so only that copy is nulled.
struct FormatCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecFreer {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFreer {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct ResamplerFreer {
    void operator()(SwrContext* context) const { swr_free(&context); }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using ResamplerPtr = std::unique_ptr<SwrContext, ResamplerFreer>;

// Falls back to the whole path when it has no file-name part, such as a path ending in a slash.
QString displayName(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    return name.isEmpty() ? path : name;
}

// Opens the file as media and reads its stream layout; every way this can fail becomes a
// sentence naming the file.
FormatPtr openMedia(const QString& path)
{
    // Silenced before the first FFmpeg call, so that opening the file is quiet too.
    silenceFfmpegLog();
    const QString name = displayName(path);
    const QFileInfo info(path);
    // These checks come before FFmpeg so each case gets its own sentence; existence is tested
    // first because a missing path is also neither a file nor readable.
    if (!info.exists())
        throw AudioDecodingError(QStringLiteral("%1 could not be found.").arg(name));
    if (!info.isFile() || !info.isReadable())
        throw AudioDecodingError(QStringLiteral("%1 could not be opened for reading.").arg(name));
    if (info.size() == 0)
        throw AudioDecodingError(QStringLiteral("%1 is empty, so it contains no audio.").arg(name));

    AVFormatContext* raw = nullptr;
    // QFile::encodeName gives the path in the local 8-bit encoding used for file names, which is
    // what avformat_open_input takes.
    const QByteArray encodedPath = QFile::encodeName(path);
    if (avformat_open_input(&raw, encodedPath.constData(), nullptr, nullptr) < 0)
        throw AudioDecodingError(QStringLiteral("%1 is not an audio or video file Kavrin can read.").arg(name));
    // Ownership is taken only after a successful open; from here avformat_close_input runs on
    // every exit.
    FormatPtr format(raw);
    // A failure here still leaves usable streams for some containers, so only the absence of
    // any stream counts as "not media".
    avformat_find_stream_info(format.get(), nullptr);
    if (format->nb_streams == 0)
        throw AudioDecodingError(QStringLiteral("%1 is not an audio or video file Kavrin can read.").arg(name));
    return format;
}

// A limit of whole hours, minutes or seconds as words: "8 hours".
QString durationText(double seconds)
{
    // Fractions are truncated before choosing the unit: 28800 gives "8 hours", 5400 gives "90
    // minutes" and 90.5 gives "90 seconds".
    const auto whole = static_cast<long long>(seconds);
    if (whole >= 3600 && whole % 3600 == 0)
        return whole == 3600 ? QStringLiteral("1 hour") : QStringLiteral("%1 hours").arg(whole / 3600);
    if (whole >= 60 && whole % 60 == 0)
        return whole == 60 ? QStringLiteral("1 minute") : QStringLiteral("%1 minutes").arg(whole / 60);
    return whole == 1 ? QStringLiteral("1 second") : QStringLiteral("%1 seconds").arg(whole);
}

// Samples appended in place; the vector is grown ahead by the container's duration so the
// whole recording is normally allocated once (no doubling, no copy at the end). No more than
// `maxSamples` are taken: a longer stream ends the decoding.
class SampleSink {
public:
    // Holds a reference, so the vector must outlive the sink; decodeUpTo declares them next to
    // each other.
    SampleSink(std::vector<float>& samples, size_t maxSamples) : m_samples(samples), m_maxSamples(maxSamples) {}

    // The header's word sizes the array, never beyond the limit.
    void reserveForSeconds(double seconds)
    {
        // Capping at 1e7 seconds keeps the size_t conversion in range for an absurd header, and
        // one extra second of slack covers codec padding. E.g. 3600 s reserves 57,616,000 floats
        // when the limit is higher.
        if (seconds > 0)
            m_samples.reserve(
                std::min(static_cast<size_t>(std::min(seconds, 1e7) * kSampleRate) + kSampleRate, m_maxSamples + 1));
    }

    // Full means the one extra sample past the limit has been stored, the signal that the media is
    // too long.
    bool full() const { return m_samples.size() > m_maxSamples; }

    void convert(SwrContext* resampler, const uint8_t** input, int inputCount, const QString& name)
    {
        // swr_get_out_samples bounds what this input plus the resampler's buffered samples can
        // produce; zero or a failure means there is nothing to write.
        const int room = swr_get_out_samples(resampler, inputCount);
        if (room <= 0)
            return;
        const size_t oldSize = m_samples.size();
        // One sample past the limit is enough to know the stream is too long; the array never
        // grows beyond that (a copy of the whole recording at that point would double it).
        const size_t take = std::min(static_cast<size_t>(room), m_maxSamples + 1 - oldSize);
        const size_t needed = oldSize + take;
        if (needed > m_samples.capacity())
            m_samples.reserve(std::max(needed, std::min(m_samples.capacity() + m_samples.capacity() / 4, m_maxSamples + 1)));
        // The array is resized before the resampler writes into it, and then trimmed to the count
        // actually produced.
        m_samples.resize(needed);
        auto* output = reinterpret_cast<uint8_t*>(m_samples.data() + oldSize);
        const int produced = swr_convert(resampler, &output, static_cast<int>(take), input, inputCount);
        if (produced < 0) {
            // The size is restored first, so the zeroed space resize added is not left behind as
            // samples.
            m_samples.resize(oldSize);
            throw AudioDecodingError(
                QStringLiteral("The audio in %1 could not be converted (%2).").arg(name, avErrorText(produced)));
        }
        m_samples.resize(oldSize + static_cast<size_t>(produced));
    }

private:
    std::vector<float>& m_samples;
    size_t m_maxSamples;
};

// Input format the resampler was built for; rebuilt if a stream changes it midway.
struct ResamplerInput {
    // Set on each resampler build; until the first build the sample format is -1 and the layout is
    // empty.
    int format = -1;
    int sampleRate = 0;
    AVChannelLayout layout{};

    bool matches(const AVFrame& frame) const
    {
        return frame.format == format && frame.sample_rate == sampleRate
               && av_channel_layout_compare(&frame.ch_layout, &layout) == 0;
    }
};

ResamplerPtr makeResampler(const AVFrame& frame, ResamplerInput& input, const QString& name)
{
    // Releases any layout stored by the previous build before it is overwritten.
    av_channel_layout_uninit(&input.layout);
    // An unspecified or empty layout is replaced by the default layout for its channel count (at
    // least one), so the resampler knows how to mix it down to mono.
    if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame.ch_layout.nb_channels <= 0)
        av_channel_layout_default(&input.layout, std::max(1, frame.ch_layout.nb_channels));
    else
        av_channel_layout_copy(&input.layout, &frame.ch_layout);
    input.format = frame.format;
    input.sampleRate = frame.sample_rate;

    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    SwrContext* raw = nullptr;
    // The output side is always mono float at kSampleRate; the input side is whatever this frame
    // carries.
    int status = swr_alloc_set_opts2(&raw, &mono, AV_SAMPLE_FMT_FLT, kSampleRate, &input.layout,
                                     static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0, nullptr);
    // Wrapped before the status is checked, so a context allocated by a failed call is still
    // freed.
    ResamplerPtr resampler(raw);
    if (status >= 0)
        status = swr_init(resampler.get());
    if (status < 0)
        throw AudioDecodingError(QStringLiteral("The audio in %1 could not be converted (%2).").arg(name, avErrorText(status)));
    // Compare against the frame's own layout next time, as FFmpeg reports it.
    if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame.ch_layout.nb_channels <= 0) {
        // Without this, a frame with an unspecified layout would never match the default layout
        // stored above, and the resampler would be rebuilt for every frame.
        av_channel_layout_uninit(&input.layout);
        av_channel_layout_copy(&input.layout, &frame.ch_layout);
    }
    return resampler;
}

// The samples of the file, decoding no further than one sample past `maxSamples`.
std::vector<float> decodeUpTo(const QString& path, const std::function<bool()>& isCancelled, size_t maxSamples)
{
    const QString name = displayName(path);
    FormatPtr format = openMedia(path);

    const AVCodec* codec = nullptr;
    const int streamIndex = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    // A missing audio stream and a stream with no decoder get different sentences.
    if (streamIndex == AVERROR_STREAM_NOT_FOUND)
        throw AudioDecodingError(QStringLiteral("%1 has no audio track, so there is nothing to transcribe.").arg(name));
    if (streamIndex < 0 || codec == nullptr)
        throw AudioDecodingError(QStringLiteral("%1 uses an audio format Kavrin can't decode.").arg(name));
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (static_cast<int>(i) != streamIndex)
            format->streams[i]->discard = AVDISCARD_ALL; // skip video packets cheaply
    }
    AVStream* stream = format->streams[streamIndex];

    CodecPtr decoder(avcodec_alloc_context3(codec));
    // A failed allocation or parameter copy is treated as running out of memory.
    if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0)
        throw std::bad_alloc();
    // Tells the decoder which time base the packets' timestamps are in.
    decoder->pkt_timebase = stream->time_base;
    if (const int status = avcodec_open2(decoder.get(), codec, nullptr); status < 0)
        throw AudioDecodingError(
            QStringLiteral("%1 uses an audio format Kavrin can't decode (%2).").arg(name, avErrorText(status)));

    std::vector<float> samples;
    SampleSink sink(samples, maxSamples);
    // The container's duration is in AV_TIME_BASE units and the stream's in its own time base:
    // 90,000,000 / 1,000,000 gives 90 s.
    if (format->duration != AV_NOPTS_VALUE)
        sink.reserveForSeconds(static_cast<double>(format->duration) / AV_TIME_BASE);
    else if (stream->duration != AV_NOPTS_VALUE)
        sink.reserveForSeconds(static_cast<double>(stream->duration) * av_q2d(stream->time_base));

    PacketPtr packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    if (!packet || !frame)
        throw std::bad_alloc();

    ResamplerPtr resampler;
    ResamplerInput resamplerInput;
    // The input layout can own allocated memory; this guard releases it on every exit, throws
    // included.
    struct LayoutCleanup {
        AVChannelLayout& layout;
        ~LayoutCleanup() { av_channel_layout_uninit(&layout); }
    } layoutCleanup{resamplerInput.layout};

    int damagedPackets = 0;
    int decodedFrames = 0;

    // Receives frames until the decoder wants more input (EAGAIN) or has been fully flushed (EOF).
    auto drainFrames = [&] {
        for (;;) {
            const int status = avcodec_receive_frame(decoder.get(), frame.get());
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
                return;
            if (status < 0) {
                ++damagedPackets; // a damaged frame; FFmpeg goes on with the next one
                return;
            }
            if (!resampler || !resamplerInput.matches(*frame)) {
                // Before the resampler is replaced, the samples it still buffers are flushed with
                // an empty input so none are lost.
                if (resampler)
                    sink.convert(resampler.get(), nullptr, 0, name);
                resampler = makeResampler(*frame, resamplerInput, name);
            }
            sink.convert(resampler.get(), const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples, name);
            ++decodedFrames;
            // Unreferenced after conversion so the same frame can be reused for the next receive.
            av_frame_unref(frame.get());
        }
    };

    while (!sink.full()) {
        // Polled once per packet, so cancellation takes effect between packets.
        if (isCancelled && isCancelled())
            throw CancellationError();
        const int status = av_read_frame(format.get(), packet.get());
        if (status == AVERROR_EOF)
            break;
        if (status < 0) {
            throw AudioDecodingError(QStringLiteral("%1 could not be read to the end (%2).").arg(name, avErrorText(status)));
        }
        if (packet->stream_index == streamIndex) {
            // A packet the decoder refuses is counted as damaged and decoding goes on with the
            // next one.
            if (avcodec_send_packet(decoder.get(), packet.get()) < 0)
                ++damagedPackets;
            else
                drainFrames();
        }
        av_packet_unref(packet.get());
    }
    // Once too long there is no flush: the caller only needs the count past the limit.
    if (sink.full())
        return samples;
    // A null packet puts the decoder into draining mode; drainFrames then collects its remaining
    // frames, and the resampler's tail is flushed last.
    avcodec_send_packet(decoder.get(), nullptr);
    drainFrames();
    if (resampler)
        sink.convert(resampler.get(), nullptr, 0, name);

    if (samples.empty()) {
        // No samples after damaged packets, or with no frame decoded at all, means undecodable
        // audio; frames that produced no samples mean the track is empty.
        if (damagedPackets > 0 || decodedFrames == 0)
            throw AudioDecodingError(
                QStringLiteral("The audio in %1 is damaged or not audio at all, so it could not be decoded.").arg(name));
        throw AudioDecodingError(QStringLiteral("%1 contains no audio.").arg(name));
    }
    return samples;
}

// One second of grace on top of the limit: 28800 s gives 28801 × 16000 = 460,816,000 samples.
size_t samplesWithGrace(double seconds) { return static_cast<size_t>((seconds + 1.0) * kSampleRate); }

} // namespace

MediaTooLongError::MediaTooLongError(const QString& fileName, double limitSeconds)
    : AudioDecodingError(QStringLiteral("%1 is longer than %2, the longest recording Kavrin can transcribe.")
                             .arg(fileName, durationText(limitSeconds)))
{
}

void checkMediaDuration(double seconds, const QString& fileName)
{
    // Strictly greater, so a recording of exactly eight hours passes.
    if (seconds > kMaxMediaSeconds)
        throw MediaTooLongError(fileName);
}

std::vector<float> decodeAudioFile(const QString& path, const std::function<bool()>& isCancelled, double maxSeconds)
{
    const size_t maxSamples = samplesWithGrace(maxSeconds);
    std::vector<float> samples = decodeUpTo(path, isCancelled, maxSamples);
    // Only a sink that took the extra sample exceeds maxSamples. E.g. maxSeconds 60 allows 976,000
    // samples; a 61.5 s file stops at 976,001 and throws.
    if (samples.size() > maxSamples)
        throw MediaTooLongError(displayName(path), maxSeconds);
    return samples;
}

double probeMediaDuration(const QString& path)
{
    {
        // The block closes this container before the fallback below opens the file again.
        FormatPtr format = openMedia(path);
        if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
            return static_cast<double>(format->duration) / AV_TIME_BASE;
        // The audio stream's duration is preferred; a video stream is used only when no audio
        // stream is found.
        int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (index < 0)
            index = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (index >= 0) {
            const AVStream* stream = format->streams[index];
            if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
                return static_cast<double>(stream->duration) * av_q2d(stream->time_base);
        }
    }
    // Neither the container nor a stream knows its length (raw streams): count the samples,
    // no further than past the limit.
    return static_cast<double>(decodeUpTo(path, {}, samplesWithGrace(kMaxMediaSeconds)).size()) / kSampleRate;
}

} // namespace kavrin::audio
