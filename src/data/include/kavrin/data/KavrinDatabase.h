#pragma once
// The database facade of an open project. Every read and write of project.sqlite goes
// through it. Conventions of every operation:
//  - synchronous: runs on the caller's thread and returns when the work is done;
//  - each write is exactly one transaction: all statements commit together, or an error
//    rolls all of them back and is thrown unchanged (never retried);
//  - each read is one read access and sees committed data only;
//  - errors: SqliteError (engine errors, e.g. a UNIQUE constraint on insert of an existing id,
//    a locked database), DecodingError (a row that cannot be read), EncodingError (a word
//    time that is not finite), RecordNotFoundError (update of a missing row),
//    KavrinDatabaseError and KavrinDatabase::SegmentEditError;
//  - fetch-all operations return every row in storage order, unfiltered and unsorted;
//  - the facade never changes updatedAt itself, except in the recording status changes.
// Thread safety: copies share one serialised connection; call from any thread. Each call
// waits its turn, so a background writer and the UI thread never interleave transactions.

#include <kavrin/data/DatabaseErrors.h>
#include <kavrin/data/Sqlite.h>
#include <kavrin/data/TextFolding.h>
#include <kavrin/model/Error.h>
#include <kavrin/model/Records.h>
#include <kavrin/model/SpeakerCount.h>

#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

namespace kavrin {

class KavrinDatabase {
public:
    // Why a split or merge was refused. Raised before anything is written.
    class SegmentEditError : public Error {
    public:
        enum Case { segmentNotFound, splitOffsetOutOfBounds, segmentsNotAdjacent, segmentsFromDifferentRecordings };

        explicit SegmentEditError(Case c);
        Case errorCase() const { return m_case; }
        bool operator==(const SegmentEditError& other) const { return m_case == other.m_case; }

    private:
        Case m_case;
    };

    // Why a change of who spoke was refused. Raised before anything is written.
    class SpeakerEditError : public Error {
    public:
        enum Case { segmentNotFound, speakerNotFound, speakerOfOtherRecording, sameSpeaker };

        explicit SpeakerEditError(Case c);
        Case errorCase() const { return m_case; }
        bool operator==(const SpeakerEditError& other) const { return m_case == other.m_case; }

    private:
        Case m_case;
    };

    struct WordPartition {
        QList<Word> first;
        QList<Word> second;
        double splitTime = 0;
        bool operator==(const WordPartition&) const = default;
    };

    struct Context {
        std::optional<Segment> previous;
        std::optional<Segment> next;
        bool operator==(const Context&) const = default;
    };

    // One segment found by searchTranscripts.
    struct SearchHit {
        QUuid segmentId;
        QUuid recordingId;
        QString recordingName;
        QString speakerName; // empty without a speaker
        double start = 0;
        QString text;             // the segment's text as stored
        QList<TextRange> matches; // where the query occurs in text
        bool operator==(const SearchHit&) const = default;
    };

    struct SearchResult {
        QList<SearchHit> hits;    // the requested page
        qsizetype totalCount = 0; // every segment that matches
        bool operator==(const SearchResult&) const = default;
    };

    // Opens or creates the SQLite file at path and brings its schema up to date.
    explicit KavrinDatabase(const QString& path);
    // Takes an already open connection (e.g. DatabaseQueue::openInMemory()) and migrates it.
    explicit KavrinDatabase(std::shared_ptr<DatabaseQueue> dbQueue);

    // A second, read-only connection to the same file, for long reads off the user-interface
    // thread that should neither wait for nor hold up the shared connection. An in-memory
    // database has no second connection: its reader is this facade.
    KavrinDatabase openReader() const;

    // The shared serialised connection.
    const std::shared_ptr<DatabaseQueue>& dbQueue() const { return m_dbQueue; }

    // Migration names in the order they are applied.
    static QStringList migrationIdentifiers();

    // ---- Project
    std::optional<Project> fetchProject() const;
    void saveProject(const Project& project) const; // replaces the stored project
    // The project's id, stored once when the project file was made or first opened by a
    // build that keeps it; the same on every call. Null only for a file without one.
    QUuid fetchProjectId() const;

    // ---- Row operations. insert fails on an existing id; update rewrites every column of the
    // row with the same id and throws RecordNotFoundError when there is none; delete returns
    // whether a row was deleted and deletes nothing else.
    void insertRecording(const Recording& recording) const;
    QList<Recording> fetchAllRecordings() const;
    std::optional<Recording> fetchRecording(const QUuid& id) const;
    void updateRecording(const Recording& recording) const;
    bool deleteRecording(const QUuid& id) const;

    void insertSpeaker(const Speaker& speaker) const;
    QList<Speaker> fetchAllSpeakers() const;
    std::optional<Speaker> fetchSpeaker(const QUuid& id) const;
    void updateSpeaker(const Speaker& speaker) const;
    bool deleteSpeaker(const QUuid& id) const;

    void insertSegment(const Segment& segment) const;
    QList<Segment> fetchAllSegments() const;
    std::optional<Segment> fetchSegment(const QUuid& id) const;
    void updateSegment(const Segment& segment) const;
    bool deleteSegment(const QUuid& id) const;

    void insertDiarizationSegment(const DiarizationSegment& span) const;
    QList<DiarizationSegment> fetchAllDiarizationSegments() const;
    std::optional<DiarizationSegment> fetchDiarizationSegment(const QUuid& id) const;
    void updateDiarizationSegment(const DiarizationSegment& span) const;
    bool deleteDiarizationSegment(const QUuid& id) const;

    void insertCode(const Code& code) const;
    QList<Code> fetchAllCodes() const;
    std::optional<Code> fetchCode(const QUuid& id) const;
    void updateCode(const Code& code) const;
    bool deleteCode(const QUuid& id) const; // assignments naming the code stay

    void insertCodeAssignment(const CodeAssignment& assignment) const;
    QList<CodeAssignment> fetchAllCodeAssignments() const;
    std::optional<CodeAssignment> fetchCodeAssignment(const QUuid& id) const;
    void updateCodeAssignment(const CodeAssignment& assignment) const;
    bool deleteCodeAssignment(const QUuid& id) const;

    // ---- Recordings and transcripts

    // Whether any segment, speaker or diarization span of the recording is stored.
    bool hasTranscript(const QUuid& recordingId) const;

    // Stores the first transcript of a recording: inserts segments, speakers, spans (in list
    // order), then sets the recording's status to transcribed and updatedAt to now. Throws
    // KavrinDatabaseError::recordingNotFound (nothing kept) when the recording is missing, and
    // recordingAlreadyTranscribed (nothing written) when it already has transcript rows: a
    // second set beside the first would corrupt the transcript, replacing is
    // replaceTranscriptionResult's job.
    void commitTranscriptionResult(const QUuid& recordingId, const QList<Segment>& segments, const QList<Speaker>& speakers,
                                   const QList<DiarizationSegment>& diarizationSegments) const;

    // Replaces a recording's transcript: deletes its spans, speakers, segments and every code
    // assignment of those segments, inserts the new rows, and marks the recording transcribed
    // (when it exists; a missing recording is not an error). On failure the old transcript
    // and its assignments are all still there.
    void replaceTranscriptionResult(const QUuid& recordingId, const QList<Segment>& segments, const QList<Speaker>& speakers,
                                    const QList<DiarizationSegment>& diarizationSegments) const;

    // Deletes the recording row with its speakers, segments, spans and their code
    // assignments (codes stay). Media files are the caller's business.
    void deleteRecordingCascade(const QUuid& recordingId) const;

    // Sets status and updatedAt = now (even when unchanged).
    void updateRecordingStatus(const QUuid& id, RecordingStatus status) const;

    // One recording's rows, one query each, in storage order (the rows a fetch-all filtered
    // by recording would give, without reading the other recordings' rows).
    QList<Segment> fetchSegments(const QUuid& recordingId) const;
    QList<Speaker> fetchSpeakers(const QUuid& recordingId) const;

    // ---- Transcript structure edits (character offsets count grapheme clusters)
    // Both first renumber the recording's segments 0..n-1 in the order they are shown
    // (orderIndex, then storage order) when their indexes repeat, skip or don't start at 0.

    // Splits the segment at offset (0 < offset < character count of its text). The first
    // half keeps the id and the code assignments; the second half is new, orderIndex + 1,
    // and later segments move up by one. Returns (first half, second half) as stored.
    std::pair<Segment, Segment> splitSegment(const QUuid& id, qint64 offset) const;

    // Merges secondId (orderIndex = first's + 1, same recording) into firstId; moves the
    // second's assignments unless the first already has the same code with the same status;
    // later segments move down by one. Returns the merged segment as stored.
    Segment mergeSegments(const QUuid& firstId, const QUuid& secondId) const;

    // How a split divides the timed words of `original` (pure; used by splitSegment).
    static WordPartition partitionWords(const Segment& original, const QString& leftText, double offsetFraction);

    // ---- Who spoke. A speaker left without segments stays (it can still be chosen, merged
    // or renamed) until it is merged into another or the recording is transcribed again.

    // Gives the segment to speakerId, a speaker of the segment's recording; updatedAt = now.
    // Returns the segment as stored.
    Segment changeSegmentSpeaker(const QUuid& segmentId, const QUuid& speakerId) const;

    // Gives the segment to a new speaker of its recording named displayName (no cluster
    // label: the diarizer never found it). Returns the segment and the speaker as stored.
    std::pair<Segment, Speaker> moveSegmentToNewSpeaker(const QUuid& segmentId, const QString& displayName,
                                                        const QString& colorHex) const;

    // Every segment of fromId goes to intoId (a speaker of the same recording), and fromId is
    // deleted. Returns the moved segments as stored, in orderIndex order.
    QList<Segment> mergeSpeakers(const QUuid& fromId, const QUuid& intoId) const;

    // The speaker count the researcher gave for the recording's transcriptions; automatic when
    // none is stored. Setting automatic forgets it. Throws recordingNotFound for an unknown
    // recording. deleteRecordingCascade removes it with the recording.
    void setSpeakerCount(const QUuid& recordingId, SpeakerCount count) const;
    SpeakerCount fetchSpeakerCount(const QUuid& recordingId) const;

    // ---- Search

    // The segments whose text contains the query, compared after folding (TextFolding.h):
    // letter case, accents and composition don't matter; the query is taken literally (no
    // wildcards). Ordered as the project lists them: recordings in storage order, then by
    // start time and orderIndex; segments of a recording that is gone are left out. Returns
    // the hits [offset, offset + limit) with their recording, speaker and match ranges, and
    // the count of all. A query that folds to nothing finds nothing. A stop request ends the
    // scan with CancellationError.
    SearchResult searchTranscripts(const QString& query, qsizetype offset, qsizetype limit, std::stop_token stop = {}) const;

    // ---- Coding

    // Every assignment of the segment, all statuses and sources, in storage order.
    QList<CodeAssignment> fetchCodeAssignments(const QUuid& segmentId) const;

    // Every assignment of the recording's segments in one query, by segment id, each list in
    // storage order: what fetchCodeAssignments gives for each segment. A segment with a row
    // that cannot be read has no entry (as that segment's own fetch would have failed);
    // segments without assignments have none either.
    QHash<QUuid, QList<CodeAssignment>> fetchRecordingCodeAssignments(const QUuid& recordingId) const;

    // The segments with orderIndex - 1 and + 1 in the same recording; two nones for an
    // unknown id.
    Context fetchContext(const QUuid& segmentId) const;

    // Whether any code assignment is stored.
    bool hasCodeAssignments() const;

    // The assignments of one code, of the given status only when one is given, in storage order.
    QList<CodeAssignment> fetchAssignmentsOfCode(const QUuid& codeId,
                                                 std::optional<CodeAssignmentStatus> status = std::nullopt) const;

    // The segments that the assignments of codeId (of the given status only when one is given)
    // name, or that any assignment names when codeId is none, each once, in storage order.
    // Without their word timings (words is empty): listing quotes needs only the text, and the
    // timings are most of a segment's size.
    QList<Segment> fetchCodedSegments(std::optional<QUuid> codeId = std::nullopt,
                                      std::optional<CodeAssignmentStatus> status = std::nullopt) const;

    // fetchContext of each segment, in one read, the neighbours without their word timings.
    // Unknown ids have no entry.
    QHash<QUuid, Context> fetchContexts(const QList<QUuid>& segmentIds) const;

private:
    std::shared_ptr<DatabaseQueue> m_dbQueue;
};

} // namespace kavrin
