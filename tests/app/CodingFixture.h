#pragma once
// A real project bundle with coded interviews in hard text, for the code browser, its CSV
// exports and the methodology report: names outside ASCII, a quote with a comma, quotation
// marks and a line break, a quote a spreadsheet would read as a formula, pending and
// rejected decisions, an assignment whose segment is gone and one whose code was deleted.

#include <kavrin/data/QProjectBundle.h>

#include <QTemporaryDir>

#include <memory>

namespace kavrin::test {

struct CodingFixture {
    Recording recordingA;     // "A — Ärztin, Station 4", listed before "b ..."
    Recording recordingB;     // "b Pflegekraft Nachtdienst"
    Speaker doctor;           // in A
    Speaker nurse;            // in B
    QList<Segment> segmentsA; // a0..a3; a1 has no speaker
    QList<Segment> segmentsB; // b0..b2; b2 has no speaker
    Code workload;            // accepted quotes a1, a0 (A), b1 (B); rejected a2, pending b0
    Code friction;            // accepted a3 (last segment of A)
    Code handover;            // accepted b0 (first segment of B); a UTF-8 name with ", and quotes
    Code pendingOnly;         // only a pending and a rejected decision
    Code deleted;             // deleted after its assignment was stored

    static inline const QString projectTitle = QStringLiteral("Stationsstudie – Nachtdienst");

    static QDateTime at(int secondsLater = 0)
    {
        return QDateTime(QDate(2026, 12, 12), QTime(9, 30), Qt::UTC).addSecs(secondsLater);
    }

    static Segment segment(const Recording& r, qint64 order, double start, const QString& text, std::optional<QUuid> speaker)
    {
        return Segment{QUuid::createUuid(), r.id, speaker, start, start + 4, text, order, {}, false, at(), at()};
    }

    static Code code(const QString& name, const QString& colour, const QString& definition)
    {
        return Code{QUuid::createUuid(), QUuid::createUuid(), name, colour, definition, at(), at()};
    }

    static CodeAssignment assignment(const Segment& s, const Code& c, CodeAssignmentStatus status,
                                     CodeAssignmentSource source, std::optional<QString> rationale = std::nullopt)
    {
        return CodeAssignment{QUuid::createUuid(), s.id, c.id, source, status, rationale, at(), at()};
    }

    // Fills the database of a project.
    void seed(const KavrinDatabase& db)
    {
        auto recording = [](const QString& name, double duration) {
            const QUuid id = QUuid::createUuid();
            return Recording{id,
                             QUuid::createUuid(),
                             name,
                             QStringLiteral("media/%1/original.wav").arg(id.toString(QUuid::WithoutBraces).toUpper()),
                             duration,
                             SourceKind::audio,
                             RecordingStatus::transcribed,
                             QStringLiteral("de"),
                             QStringLiteral("large-v3-v20240930_turbo"),
                             at(),
                             at()};
        };
        recordingB = recording(QStringLiteral("b Pflegekraft Nachtdienst"), 1800);
        recordingA = recording(QStringLiteral("A — Ärztin, Station 4"), 3830);
        db.insertRecording(recordingB);
        db.insertRecording(recordingA);
        doctor = Speaker{QUuid::createUuid(), recordingA.id, QStringLiteral("SPEAKER_00"),
                         QStringLiteral("Dr. Øyvind Læger"), QStringLiteral("#4C5A72")};
        nurse = Speaker{QUuid::createUuid(), recordingB.id, QStringLiteral("SPEAKER_00"), QStringLiteral("Pfleger Jörg"),
                        QStringLiteral("#7A4C72")};
        segmentsA = {
            segment(recordingA, 0, 0, QStringLiteral("Guten Morgen, wir beginnen."), doctor.id),
            segment(recordingA, 1, 59.9, QStringLiteral("He said \"no\", then left.\nLater he came back."), std::nullopt),
            segment(recordingA, 2, 3725, QStringLiteral("=SUM(1,2) stand in der Tabelle"), doctor.id),
            segment(recordingA, 3, 3800, QStringLiteral("Ende – danke."), doctor.id),
        };
        segmentsB = {
            segment(recordingB, 0, 5, QStringLiteral("Nachts sind wir zu zweit."), nurse.id),
            segment(recordingB, 1, 61.5, QStringLiteral("Die Übergabe dauert zu lange."), nurse.id),
            segment(recordingB, 2, 70, QStringLiteral("Danke."), std::nullopt),
        };
        db.commitTranscriptionResult(recordingA.id, segmentsA, {doctor}, {});
        db.commitTranscriptionResult(recordingB.id, segmentsB, {nurse}, {});

        workload = code(QStringLiteral("Workload"), QStringLiteral("#3F6B4F"), QStringLiteral("Too much to do."));
        friction = code(QStringLiteral("friction"), QStringLiteral("#c2410c"), QStringLiteral("*Conflict* between roles"));
        handover = code(QStringLiteral("Übergabe, „Rolle“ \"intern\""), QStringLiteral("#1D4ED8"), QString());
        pendingOnly = code(QStringLiteral("Pending only"), QStringLiteral("#7C3AED"), QStringLiteral("Not decided."));
        deleted = code(QStringLiteral("Gelöscht"), QStringLiteral("#999999"), QString());
        for (const Code& c : {workload, friction, handover, pendingOnly, deleted})
            db.insertCode(c);

        using S = CodeAssignmentStatus;
        using Src = CodeAssignmentSource;
        const Segment& a0 = segmentsA[0];
        const Segment& a1 = segmentsA[1];
        const Segment& a2 = segmentsA[2];
        const Segment& a3 = segmentsA[3];
        const Segment& b0 = segmentsB[0];
        const Segment& b1 = segmentsB[1];
        const Segment& b2 = segmentsB[2];
        Segment gone = segment(recordingB, 9, 99, QStringLiteral("gone"), std::nullopt);
        for (const CodeAssignment& a : {
                 assignment(b1, workload, S::accepted, Src::manual),
                 assignment(a1, workload, S::accepted, Src::aiSuggested, QStringLiteral("Mentions leaving, \"no\" twice.")),
                 assignment(a0, workload, S::accepted, Src::manual),
                 assignment(a2, workload, S::rejected, Src::aiSuggested, QStringLiteral("=HYPERLINK(\"x\")")),
                 assignment(b0, workload, S::pending, Src::aiSuggested),
                 assignment(a3, friction, S::accepted, Src::manual),
                 assignment(b0, handover, S::accepted, Src::manual),
                 assignment(a0, pendingOnly, S::pending, Src::aiSuggested),
                 assignment(a3, pendingOnly, S::rejected, Src::aiSuggested),
                 assignment(gone, workload, S::accepted, Src::manual),
                 assignment(b2, deleted, S::accepted, Src::manual),
             })
            db.insertCodeAssignment(a);
        db.deleteCode(deleted.id);
    }
};

// Runs one statement on a project's database: to make its reads fail, or to mend it again.
inline void executeSql(const KavrinDatabase& db, const QByteArray& sql)
{
    db.dbQueue()->write([&](SqliteConnection& c) { c.execute(sql.constData()); });
}

// The fixture in a bundle on disk, closed again so the application can open it.
struct CodingBundle {
    QTemporaryDir dir;
    QString path;
    CodingFixture content;

    explicit CodingBundle(bool seeded = true) : path(dir.filePath(QStringLiteral("Stationsstudie.qproj")))
    {
        const QProjectBundle bundle = QProjectBundle::create(path, Project{CodingFixture::projectTitle, {}, {}},
                                                             QStringLiteral("0.1.0"));
        if (seeded)
            content.seed(bundle.database());
    }
};

} // namespace kavrin::test
