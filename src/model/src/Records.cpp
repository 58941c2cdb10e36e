#include <kavrin/model/Records.h>

namespace kavrin {

namespace {
template<class E, size_t N>
std::optional<E> lookup(const QString& text, const std::pair<E, const char16_t*> (&table)[N])
{
    for (const auto& [value, raw] : table) {
        if (text == QStringView(raw))
            return value;
    }
    return std::nullopt;
}

template<class E, size_t N>
QString nameOf(E value, const std::pair<E, const char16_t*> (&table)[N])
{
    for (const auto& [candidate, raw] : table) {
        if (candidate == value)
            return QString::fromUtf16(raw);
    }
    Q_UNREACHABLE();
    return QString();
}

constexpr std::pair<SourceKind, const char16_t*> sourceKinds[] = {
    {SourceKind::audio, u"audio"},
    {SourceKind::video, u"video"},
};
constexpr std::pair<RecordingStatus, const char16_t*> recordingStatuses[] = {
    {RecordingStatus::imported, u"imported"},       {RecordingStatus::transcribing, u"transcribing"},
    {RecordingStatus::transcribed, u"transcribed"}, {RecordingStatus::failed, u"failed"},
    {RecordingStatus::cancelled, u"cancelled"},
};
constexpr std::pair<CodeAssignmentSource, const char16_t*> assignmentSources[] = {
    {CodeAssignmentSource::manual, u"manual"},
    {CodeAssignmentSource::aiSuggested, u"aiSuggested"},
};
constexpr std::pair<CodeAssignmentStatus, const char16_t*> assignmentStatuses[] = {
    {CodeAssignmentStatus::accepted, u"accepted"},
    {CodeAssignmentStatus::rejected, u"rejected"},
    {CodeAssignmentStatus::pending, u"pending"},
};
} // namespace

QString rawValue(SourceKind value) { return nameOf(value, sourceKinds); }
QString rawValue(RecordingStatus value) { return nameOf(value, recordingStatuses); }
QString rawValue(CodeAssignmentSource value) { return nameOf(value, assignmentSources); }
QString rawValue(CodeAssignmentStatus value) { return nameOf(value, assignmentStatuses); }

template<>
std::optional<SourceKind> fromRawValue<SourceKind>(const QString& text)
{
    return lookup(text, sourceKinds);
}
template<>
std::optional<RecordingStatus> fromRawValue<RecordingStatus>(const QString& text)
{
    return lookup(text, recordingStatuses);
}
template<>
std::optional<CodeAssignmentSource> fromRawValue<CodeAssignmentSource>(const QString& text)
{
    return lookup(text, assignmentSources);
}
template<>
std::optional<CodeAssignmentStatus> fromRawValue<CodeAssignmentStatus>(const QString& text)
{
    return lookup(text, assignmentStatuses);
}

} // namespace kavrin
