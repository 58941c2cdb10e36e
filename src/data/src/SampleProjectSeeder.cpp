#include <kavrin/data/SampleProjectSeeder.h>

#include "Columns.h"

#include <kavrin/model/Timestamp.h>

namespace kavrin {

using namespace storage;

namespace {

// Words spread evenly over the segment, one per space-separated piece.
QList<Word> evenWords(const QString& text, double start, double end)
{
    const QStringList pieces = text.split(u' ', Qt::SkipEmptyParts);
    QList<Word> words;
    if (pieces.isEmpty())
        return words;
    const double d = (end - start) / double(pieces.size());
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const double wordStart = start + double(i) * d;
        words.append(Word{pieces[i], wordStart, wordStart + d});
    }
    return words;
}

struct SampleLine {
    bool participant;
    double start;
    double end;
    const char16_t* text;
};

constexpr SampleLine sampleLines[] = {
    {false, 0, 5.2, u"So, thinking about your experience with the new dashboard over the last week, what stood out to you?"},
    {true, 5.5, 14.1,
     u"Well, the main thing is just how much faster it is to get a high-level overview. I used to have to pull "
     u"three different reports to see these metrics."},
    {false, 14.5, 18.0, u"That's great to hear. Were there any parts that felt less intuitive?"},
    {true, 18.2, 29.5,
     u"Yeah, actually. When I tried to export the data, I couldn't find the button. I spent maybe five minutes "
     u"clicking around before I realized it was hidden under the 'More Actions' menu."},
    {true, 30.0, 35.5, u"It would be much better if there was just a dedicated export icon right next to the date picker."},
    {false, 36.0, 40.2, u"Got it. We'll definitely look into making that more prominent. Anything else?"},
    {true, 40.5, 48.0,
     u"Not really. Overall, it's a huge improvement. The fact that it syncs in real-time is a game changer for our "
     u"team."},
};

} // namespace

void SampleProjectSeeder::seed(const KavrinDatabase& database) const
{
    const QDateTime now = currentTimestamp();
    const QUuid projectId = QUuid::createUuid();

    const Recording recording{QUuid::createUuid(),
                              projectId,
                              QStringLiteral("Sample: UX Research Interview"),
                              QStringLiteral("sample_audio_placeholder.m4a"),
                              124.5,
                              SourceKind::audio,
                              RecordingStatus::transcribed,
                              QStringLiteral("en"),
                              QStringLiteral("whisper-base"),
                              now,
                              now};

    const Speaker interviewer{QUuid::createUuid(), recording.id, QStringLiteral("SPEAKER_00"), QStringLiteral("Interviewer"),
                              QStringLiteral("#4c5a72")};
    const Speaker participant{QUuid::createUuid(), recording.id, QStringLiteral("SPEAKER_01"),
                              QStringLiteral("Participant (P1)"), QStringLiteral("#9c4221")};

    const auto code = [&](const QString& name, const QString& color, const QString& definition) {
        return Code{QUuid::createUuid(), projectId, name, color, definition, now, now};
    };
    const Code usability = code(QStringLiteral("Usability Issue"), QStringLiteral("#d17a7a"),
                                QStringLiteral("Any moment where the user struggles to complete a task, expresses "
                                               "confusion about the interface, or encounters an error."));
    const Code value = code(QStringLiteral("Core Value"), QStringLiteral("#7fae8e"),
                            QStringLiteral("Statements highlighting what the user finds most valuable, useful, or "
                                           "essential about the product."));
    const Code request = code(QStringLiteral("Feature Request"), QStringLiteral("#e0975f"),
                              QStringLiteral("Explicit requests for new functionality or improvements to existing "
                                             "features."));

    QList<Segment> segments;
    for (const SampleLine& line : sampleLines) {
        const QString text = QString::fromUtf16(line.text);
        segments.append(Segment{QUuid::createUuid(), recording.id, line.participant ? participant.id : interviewer.id,
                                line.start, line.end, text, segments.size(), evenWords(text, line.start, line.end), false,
                                now, now});
    }

    const auto assignment = [&](int orderIndex, const Code& c, CodeAssignmentSource source, CodeAssignmentStatus status,
                                const QString& rationale) {
        return CodeAssignment{QUuid::createUuid(),
                              segments[orderIndex].id,
                              c.id,
                              source,
                              status,
                              rationale.isEmpty() ? std::nullopt : std::optional<QString>(rationale),
                              now,
                              now};
    };
    const QList<CodeAssignment> assignments{
        assignment(1, value, CodeAssignmentSource::manual, CodeAssignmentStatus::accepted, QString()),
        assignment(3, usability, CodeAssignmentSource::aiSuggested, CodeAssignmentStatus::accepted,
                   QStringLiteral("The participant explicitly describes struggling to find the export button and "
                                  "spending five minutes looking for it, which matches the definition of a usability "
                                  "issue.")),
        assignment(3, request, CodeAssignmentSource::aiSuggested, CodeAssignmentStatus::rejected,
                   QStringLiteral("The user mentions wanting to export data, implying a need for a feature.")),
        assignment(4, request, CodeAssignmentSource::manual, CodeAssignmentStatus::accepted, QString()),
        assignment(6, value, CodeAssignmentSource::manual, CodeAssignmentStatus::accepted, QString()),
    };

    database.dbQueue()->write([&](SqliteConnection& db) {
        insertRow(db, recording);
        insertRow(db, interviewer);
        insertRow(db, participant);
        for (const Code& c : {usability, value, request})
            insertRow(db, c);
        for (const Segment& s : segments)
            insertRow(db, s);
        for (const CodeAssignment& a : assignments)
            insertRow(db, a);
    });
}

} // namespace kavrin
