// The REFI-QDA project file as importing tools read it: the archive through Python's zipfile,
// project.qde against the published schema with xmllint, and every selection's positions
// cut out of its source text as code points.

#include "ExternalTool.h"
#include "Records.h"
#include "RefiQdaReader.h"

#include <kavrin/export/RefiQdaExport.h>
#include <kavrin/export/Timecode.h>
#include <kavrin/export/TranscriptFormatter.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

using namespace kavrin;
using namespace kavrin::test;

namespace {

// Exports one fixed project to a .qdpx archive in a temporary folder and checks the archive with
// outside readers, not with the exporter's own code. Every test goes through writeAndUnpack: it
// calls RefiQdaExport::write, then a python3 script checks the CRCs, unpacks the archive and
// reports the member names. readElements turns project.qde into a flat list in document order, and
// named filters that list. snapshot() sets statuses and colours on the member recordings and codes
// before it builds the project, so each export starts from the same state however often it is
// called.
const QString schemaPath = QStringLiteral(KAVRIN_FIXTURES_DIR "/refi-qda/Project.xsd");
// The only media path here that exists on disk; the interview and the untranscribed recording use
// it, while the video points into a folder that is never created.
const QString mediaFixture = QStringLiteral(KAVRIN_FIXTURES_DIR "/speech/jfk.wav");

// One element of project.qde with its attributes and the text of its Description child.
struct Element {
    QString name;
    QXmlStreamAttributes attributes;
    QString description;
    // Name of the innermost element still open at this start tag, empty for the root; used to
    // check that SyncPoints sit directly under Transcript.
    QString parentName;
    QString codeRef; // for a selection: the target of its Coding's CodeRef
    // An absent attribute gives an empty string, which the GUID check treats as an element without
    // a guid and skips.
    QString value(const char* attribute) const { return attributes.value(QLatin1String(attribute)).toString(); }
};

// Returns the elements in start-tag order. On the first element outside the project namespace it
// sets problem and returns nothing. Malformed XML sets problem but still returns what was read
// before the error. Description elements are not listed; their text goes to the enclosing element.
QList<Element> readElements(const QByteArray& xml, QString& problem)
{
    QList<Element> elements;
    // Indices rather than references, because appending to elements may move its items while
    // ancestors are still open.
    QList<qsizetype> open; // indices into elements of the open elements
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            if (reader.namespaceUri() != u"urn:QDA-XML:project:1.0") {
                problem = QStringLiteral("element outside the project namespace: ") + reader.name().toString();
                return {};
            }
            Element element{reader.name().toString(), reader.attributes(), {}, {}, {}};
            if (!open.isEmpty())
                element.parentName = elements[open.last()].name;
            // readElementText consumes everything up to the Description's end tag, so no
            // EndElement follows for it; continuing here keeps it off the open stack, which would
            // otherwise go out of balance.
            if (element.name == u"Description" && !open.isEmpty()) {
                elements[open.last()].description = reader.readElementText();
                continue;
            }
            // Walks the open stack from the innermost element outward and stamps the target on
            // every open PlainTextSelection, so a CodeRef nested in Coding reaches the selection
            // that holds it.
            if (element.name == u"CodeRef") {
                for (qsizetype i = open.size() - 1; i >= 0; --i)
                    if (elements[open[i]].name == u"PlainTextSelection")
                        elements[open[i]].codeRef = element.value("targetGUID");
            }
            elements.append(element);
            // The element just appended sits at size() - 1; it is pushed here and popped at its
            // end tag.
            open.append(elements.size() - 1);
        } else if (reader.isEndElement()) {
            open.removeLast();
        }
    }
    // hasError also covers a document that ends early, such as one with unclosed elements.
    if (reader.hasError())
        problem = QStringLiteral("project.qde is not well-formed: ") + reader.errorString();
    return elements;
}

// Linear filter that keeps document order; the tests rely on that order, for example for SyncPoint
// pairs.
QList<Element> named(const QList<Element>& elements, const QString& name)
{
    QList<Element> found;
    for (const Element& element : elements)
        if (element.name == name)
            found.append(element);
    return found;
}

} // namespace

// Each private slot is one test; the members below are the shared fixture that snapshot()
// assembles into the exported project.
class RefiQdaExportTest : public QObject {
    Q_OBJECT

private:
    // Every archive and unpacked folder is written here under a distinct name, so the tests don't
    // overwrite each other's output.
    QTemporaryDir m_dir;

    // A project with the text that breaks position counting and XML: letters outside ASCII,
    // emoji (a pair, a ZWJ family, a flag, a skin tone), combining marks, right-to-left
    // script, line breaks of every kind, markup characters.
    Recording m_interview = recording("Interview 1 — Ana & Ben");
    // The angle brackets in this name must be escaped in the XML attribute. snapshot() marks it as
    // video, and its media path is missing.
    Recording m_video = recording("Focus group <video>");
    // Marked failed in snapshot(), yet its old segment is still expected as a TextSource and a
    // selection.
    Recording m_failed = recording("Re-run failed, old transcript kept");
    // Has media but no segments: it is expected in recordingsNotTranscribed and as no source at
    // all.
    Recording m_untranscribed = recording("Not yet transcribed");
    // The speaker name includes an emoji; segment 4's speaker is a fresh UUID that matches neither
    // speaker.
    Speaker m_ana = speaker("Ana 🌱", m_interview.id);
    Speaker m_ben = speaker("Ben", m_interview.id);
    // The definition's line break, angle brackets and ampersand must come back verbatim as the
    // code's Description.
    Code m_friction = code("Friction", "Tension between people,\nor with <tools> & rules.");
    Code m_trust = code("Trust");
    Code m_time = code("Zeit ⏳");
    // Left out of the snapshot's codes, so its assignment on segment 4 must not become a
    // selection.
    Code m_deleted = code("Deleted");
    // Segment 4 starts at 3725 s, past the hour, to exercise hour timecodes. Segment 1 mixes LF,
    // CRLF and CR. Segment 3 starts and ends with line breaks.
    QList<Segment> m_segments{
        segment(0, 0.5, 4.25, "Grüße! 😀 We started 👩‍👩‍👧 in 🇩🇪, naïve café.", m_ana.id, false,
                m_interview.id),
        segment(1, 4.25, 9, "Line one\nline two\r\nline three\rline four", m_ben.id, false, m_interview.id),
        segment(2, 9, 15.5, "عربي and 東京 and e\u0301 — 👍🏽 <b>&amp;</b> \"quoted\" 'single'", std::nullopt,
                false, m_interview.id),
        segment(3, 15.5, 20, "\n\nBlank lines\n\n\nbefore and after\n\n", m_ana.id, false, m_interview.id),
        segment(4, 3725, 3730, "After an hour: 🎉", QUuid::createUuid(), false, m_interview.id),
        segment(0, 1, 2, "Video quote ✓", std::nullopt, false, m_video.id),
        segment(0, 1, 2, "Kept from before", std::nullopt, false, m_failed.id),
    };
    // Twelve assignments, of which eight pass the test at 297: the rejected one, the pending one,
    // the one on m_deleted and the one on a segment built inline (which is not in m_segments) drop
    // out. That gives the 8 expected at 221.
    QList<CodeAssignment> m_assignments{
        assignment(m_friction, m_segments[0]),
        assignment(m_trust, m_segments[0], CodeAssignmentStatus::accepted, CodeAssignmentSource::aiSuggested,
                   QStringLiteral("Mentions relying on \"the team\" <always>\nand again & again.")),
        assignment(m_friction, m_segments[1]),
        assignment(m_time, m_segments[2], CodeAssignmentStatus::accepted, CodeAssignmentSource::aiSuggested,
                   QStringLiteral("Talks about time.")),
        assignment(m_trust, m_segments[2], CodeAssignmentStatus::rejected, CodeAssignmentSource::aiSuggested,
                   QStringLiteral("rejected")),
        assignment(m_friction, m_segments[3], CodeAssignmentStatus::pending, CodeAssignmentSource::aiSuggested),
        assignment(m_trust, m_segments[3]),
        assignment(m_deleted, m_segments[4]),
        assignment(m_time, m_segments[4]),
        assignment(m_friction, m_segments[5]),
        assignment(m_trust, m_segments[6]),
        assignment(m_friction, segment(9, 1, 2, "a deleted segment")),
    };

    // Reassigns the same values on every call, so two calls build equal projects;
    // exportingAgainGivesTheSameFile depends on this.
    RefiQdaSnapshot snapshot()
    {
        m_video.sourceKind = SourceKind::video;
        m_failed.status = RecordingStatus::failed;
        m_untranscribed.status = RecordingStatus::imported;
        m_friction.colorHex = "#aa3355";
        // Spaces and no hash; expected back as "#4C5A72". "#aa3355" is expected uppercased, and
        // "not a colour" becomes "#808080".
        m_trust.colorHex = " 4C5A72 ";
        m_time.colorHex = "not a colour";
        // segmentsOf picks the segments of m_segments that belong to the given recording.
        const auto of = [this](const Recording& recording) { return segmentsOf(m_segments, recording); };
        // The project name's quotes and ampersand are compared verbatim with the exported Project
        // name at 332.
        return RefiQdaSnapshot{
            "Study: \"Work & Trust\"",
            QUuid("{6f1d3c2a-9b7e-4d5f-8a21-0c3e5b7d9f11}"),
            "Dr. Ana Müller",
            {m_trust, m_friction, m_time},
            {
                {m_interview, of(m_interview), {m_ben, m_ana}, mediaFixture},
                {m_video, of(m_video), {}, m_dir.filePath("missing/original.mp4")},
                {m_failed, of(m_failed), {}, {}},
                {m_untranscribed, {}, {}, mediaFixture},
            },
            m_assignments,
        };
    }

    // Writes the snapshot and unpacks it with Python's zipfile (CRC checked); returns the
    // member names, the unpacked folder in `folder`.
    QStringList writeAndUnpack(const RefiQdaSnapshot& project, const QString& name, QString& folder,
                               RefiQdaExportResult* result = nullptr)
    {
        const QString path = m_dir.filePath(name + ".qdpx");
        const RefiQdaExportResult written = RefiQdaExport::write(project, path, NameOrder(QLocale(QLocale::English)));
        if (result)
            *result = written;
        folder = m_dir.filePath(name);
        // testzip returns the first member whose CRC fails, or None; the assert makes the script
        // fail on a corrupt member. namelist is printed in archive order, so the name comparison
        // at 213 also checks member order.
        const ToolResult unpacked = runTool("python3", {"-c",
                                                        "import json, sys, zipfile\n"
                                                        "z = zipfile.ZipFile(sys.argv[1])\n"
                                                        "bad = z.testzip()\n"
                                                        "assert bad is None, 'corrupt member ' + bad\n"
                                                        "z.extractall(sys.argv[2])\n"
                                                        "print(json.dumps(z.namelist()))\n",
                                                        path, folder});
        // A failed tool is only reported here; the caller then gets an empty name list and fails
        // on its own comparison.
        if (!unpacked.problem.isEmpty())
            qWarning("%s", qPrintable(unpacked.problem));
        QStringList names;
        // fromJson on empty or invalid output yields an empty array, so the loop adds nothing.
        for (const QJsonValue& member : QJsonDocument::fromJson(unpacked.out).array())
            names << member.toString();
        return names;
    }

    // The elements of the unpacked project.qde; none when it cannot be read.
    QList<Element> exportedElements(const QString& name, QString& folder)
    {
        // Writes a fresh snapshot on each call, under the given name.
        writeAndUnpack(snapshot(), name, folder);
        QString problem;
        const QList<Element> elements = readElements(fileBytes(folder + "/project.qde"), problem);
        if (!problem.isEmpty())
            qWarning("%s", qPrintable(problem));
        // An empty list on any read problem makes the callers' QVERIFY(!elements.isEmpty()) fail.
        return problem.isEmpty() ? elements : QList<Element>();
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void archiveHoldsProjectAndSources()
    {
        QString folder;
        RefiQdaExportResult result;
        const QStringList names = writeAndUnpack(snapshot(), "listing", folder, &result);
        QString problem;
        const QList<Element> audio = named(readElements(fileBytes(folder + "/project.qde"), problem), "AudioSource");
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(audio.size(), 1);
        const QString mediaPath = audio[0].value("path");
        QVERIFY2(mediaPath.startsWith("internal://") && mediaPath.endsWith(".wav"), qPrintable(mediaPath));
        // The media member's name is the path after the scheme; it lives under sources/.
        const QString mediaFile = mediaPath.mid(QStringLiteral("internal://").size());
        // Besides the folder entry, the interview gives a transcript text and its media file, the
        // video and the failed recording give one text each, and the untranscribed recording gives
        // nothing.
        QCOMPARE(names, (QStringList{"project.qde", "sources/", "sources/" + qdpxGuid(m_interview.id) + ".txt",
                                     "sources/" + mediaFile, "sources/" + qdpxGuid(m_video.id) + ".txt",
                                     "sources/" + qdpxGuid(m_failed.id) + ".txt"}));
        // The media file is carried byte for byte.
        QCOMPARE(QCryptographicHash::hash(fileBytes(folder + "/sources/" + mediaFile), QCryptographicHash::Sha256),
                 QCryptographicHash::hash(fileBytes(mediaFixture), QCryptographicHash::Sha256));
        // Two text sources, video and failed; the interview's text is its transcript and is
        // counted as a media source.
        QCOMPARE(result.textSources, 2);
        QCOMPARE(result.mediaSources, 1);
        QCOMPARE(result.selections, 8);
        // Only the video counts as without media, because its path points at a file that doesn't
        // exist; the failed recording has no path at all.
        QCOMPARE(result.recordingsWithoutMedia, QStringList{m_video.displayName});
        QCOMPARE(result.recordingsNotTranscribed, QStringList{m_untranscribed.displayName});
    }

    void projectValidatesAgainstTheSchema_data()
    {
        QTest::addColumn<int>("variant");
        QTest::newRow("full project") << 0;
        QTest::newRow("empty project") << 1;
        QTest::newRow("codebook only") << 2;
        QTest::newRow("transcripts without codes") << 3;
    }
    void projectValidatesAgainstTheSchema()
    {
        QFETCH(int, variant);
        RefiQdaSnapshot project = snapshot();
        // A default-built snapshot: no name, GUID, user, codes or recordings.
        if (variant == 1)
            project = RefiQdaSnapshot{};
        if (variant == 2)
            project.recordings.clear();
        // Recordings and assignments stay, but no code is listed.
        if (variant == 3)
            project.codes.clear();
        QString folder;
        const QStringList names = writeAndUnpack(project, QStringLiteral("schema%1").arg(variant), folder);
        QVERIFY(names.contains("project.qde"));
        // --noout prints nothing on success; xmllint reports schema violations and exits non-zero.
        const ToolResult valid = runTool("xmllint", {"--noout", "--schema", schemaPath, folder + "/project.qde"});
        KAVRIN_REQUIRE_TOOL_OK(valid);
    }

    // Each accepted assignment of a listed code is one selection whose start and end (a text
    // source's positions, or a transcript's sync points) cut exactly its segment's text, line
    // ends as LF, out of the source text, counted in code points; Python (whose strings index
    // code points) does the cutting.
    void selectionsCutExactlyTheirSegmentText()
    {
        QString folder;
        writeAndUnpack(snapshot(), "positions", folder);
        // Text sources give positions directly, while transcript selections name two SyncPoint
        // GUIDs that are resolved through the at map. Strict UTF-8 decoding fails on any bad byte.
        // Results are keyed by selection GUID, and findtext yields None (JSON null) when there is
        // no Description.
        const ToolResult cut = runTool(
            "python3",
            {"-c",
             "import json, sys, xml.etree.ElementTree as ET\n"
             "ns = {'q': 'urn:QDA-XML:project:1.0'}\n"
             "root = ET.parse(sys.argv[1] + '/project.qde').getroot()\n"
             "out = {}\n"
             "def read(path):\n"
             "    assert path.startswith('internal://'), path\n"
             "    raw = open(sys.argv[1] + '/sources/' + path[len('internal://'):], 'rb').read()\n"
             "    return raw.decode('utf-8', errors='strict')\n"
             "def keep(selection, source, text, start, end):\n"
             "    assert 0 <= start <= end <= len(text), (start, end, len(text))\n"
             "    out[selection.get('guid')] = {'text': text[start:end], 'source': source.get('guid'),\n"
             "        'code': selection.find('q:Coding/q:CodeRef', ns).get('targetGUID'),\n"
             "        'description': selection.findtext('q:Description', None, ns)}\n"
             "for source in root.iterfind('q:Sources/q:TextSource', ns):\n"
             "    text = read(source.get('plainTextPath'))\n"
             "    for selection in source.iterfind('q:PlainTextSelection', ns):\n"
             "        keep(selection, source, text, int(selection.get('startPosition')),\n"
             "             int(selection.get('endPosition')))\n"
             "for source in root.iterfind('q:Sources/*', ns):\n"
             "    for transcript in source.iterfind('q:Transcript', ns):\n"
             "        text = read(transcript.get('plainTextPath'))\n"
             "        at = {p.get('guid'): int(p.get('position')) for p in transcript.iterfind('q:SyncPoint', ns)}\n"
             "        for selection in transcript.iterfind('q:TranscriptSelection', ns):\n"
             "            keep(selection, source, text, at[selection.get('fromSyncPoint')],\n"
             "                 at[selection.get('toSyncPoint')])\n"
             "print(json.dumps(out))\n",
             folder});
        KAVRIN_REQUIRE_TOOL_OK(cut);
        const QJsonObject selections = QJsonDocument::fromJson(cut.out).object();

        // A lookup by id, so an assignment whose segment isn't here counts as not exported.
        QHash<QUuid, Segment> segmentsById;
        for (const Segment& segment : m_segments)
            segmentsById.insert(segment.id, segment);
        QStringList expectedGuids;
        for (const CodeAssignment& assignment : m_assignments) {
            // The expected export rule: accepted status, a code other than m_deleted, and a
            // segment that still exists.
            const bool exported = assignment.status == CodeAssignmentStatus::accepted && assignment.codeId != m_deleted.id
                                  && segmentsById.contains(assignment.segmentId);
            if (!exported) {
                // Dropped assignments must not show up under their own GUID.
                QVERIFY2(!selections.contains(qdpxGuid(assignment.id)), qPrintable(qdpxGuid(assignment.id)));
                continue;
            }
            expectedGuids << qdpxGuid(assignment.id);
            const QJsonObject selection = selections.value(qdpxGuid(assignment.id)).toObject();
            const Segment& segment = segmentsById[assignment.segmentId];
            // Compared after converting line ends to LF; segment 1's CRLF and lone CR each become
            // one LF.
            QCOMPARE(selection.value("text").toString(), withLineFeeds(segment.text));
            QCOMPARE(selection.value("source").toString(), qdpxGuid(segment.recordingId));
            QCOMPARE(selection.value("code").toString(), qdpxGuid(assignment.codeId));
            QCOMPARE(selection.value("description").isNull(), !assignment.aiRationale);
            QCOMPARE(selection.value("description").toString(), assignment.aiRationale.value_or(QString()));
        }
        // Sorting both sides makes this an exact set comparison, catching extra selections as well
        // as missing ones.
        QStringList found = selections.keys();
        found.sort();
        expectedGuids.sort();
        QCOMPARE(found, expectedGuids);

        // The source text is the plain-text export of the transcript with LF line ends, as
        // UTF-8 without a mark.
        QList<Segment> interviewSegments = m_segments.mid(0, 5);
        // The five interview segments, run through the plain-text formatter and converted to LF,
        // must equal the archived file byte for byte.
        QCOMPARE(fileBytes(folder + "/sources/" + qdpxGuid(m_interview.id) + ".txt"),
                 withLineFeeds(TranscriptFormatter::plainText(interviewSegments, {m_ana, m_ben})).toUtf8());
    }

    void codebookUserAndSources()
    {
        QString folder;
        const QList<Element> elements = exportedElements("elements", folder);
        QVERIFY(!elements.isEmpty());

        // The root element comes first in document order, so index 0 is Project.
        const Element project = elements.value(0);
        QCOMPARE(project.name, QStringLiteral("Project"));
        QCOMPARE(project.value("name"), QStringLiteral("Study: \"Work & Trust\""));
        const QList<Element> users = named(elements, "User");
        QCOMPARE(users.size(), 1);
        QCOMPARE(users[0].value("name"), QStringLiteral("Dr. Ana Müller"));
        // The project links to its one user by GUID.
        QCOMPARE(project.value("creatingUserGUID"), users[0].value("guid"));

        // Codes in codebook order with name, colour ("#RRGGBB"; mid grey when malformed) and definition.
        QStringList codes;
        for (const Element& code : named(elements, "Code"))
            codes << code.value("guid") + '|' + code.value("name") + '|' + code.value("color") + '|' + code.description + '|'
                         + code.value("isCodable");
        QCOMPARE(codes,
                 (QStringList{
                     qdpxGuid(m_friction.id) + "|Friction|#AA3355|Tension between people,\nor with <tools> & rules.|true",
                     qdpxGuid(m_trust.id) + "|Trust|#4C5A72||true",
                     qdpxGuid(m_time.id) + "|Zeit ⏳|#808080||true",
                 }));

        // Every GUID names one thing; those not taken from our ids are new ones.
        QSet<QString> guids;
        // Ids the export is expected to reuse as GUIDs. Assignment ids are reused too, as
        // selection GUIDs.
        const QSet<QString> ours{qdpxGuid(m_interview.id), qdpxGuid(m_video.id), qdpxGuid(m_failed.id),
                                 qdpxGuid(m_friction.id),  qdpxGuid(m_trust.id), qdpxGuid(m_time.id)};
        for (const Element& element : elements) {
            const QString value = element.value("guid");
            if (value.isEmpty())
                continue;
            // Each guid attribute is unique across the whole file.
            QVERIFY2(!guids.contains(value), qPrintable(element.name + " repeats " + value));
            guids.insert(value);
            const bool assignmentId = std::any_of(m_assignments.begin(), m_assignments.end(),
                                                  [&](const CodeAssignment& a) { return qdpxGuid(a.id) == value; });
            if (!ours.contains(value) && !assignmentId)
                QVERIFY2(QUuid(value).variant() == QUuid::DCE && value.at(14) == '8', // version 8: custom
                         qPrintable(element.name + " " + value));
        }

        // Collects the source elements by type and name in document order.
        QStringList sources;
        for (const Element& element : elements)
            if (element.name.endsWith(QLatin1String("Source")) && element.name != u"Sources")
                sources << element.name + '|' + element.value("name");
        // A recording with its media is exported once, as the media with its transcript.
        QCOMPARE(sources, (QStringList{"AudioSource|" + m_interview.displayName, "TextSource|" + m_video.displayName,
                                       "TextSource|" + m_failed.displayName}));
    }

    // The audio source carries the transcript, synchronised at each segment's text start
    // (its start time) and text end (its end time), so a tool can play a quote.
    void mediaTranscriptIsSynchronised()
    {
        QString folder;
        const QList<Element> elements = exportedElements("sync", folder);
        QVERIFY(!elements.isEmpty());

        const QList<Element> audio = named(elements, "AudioSource");
        QCOMPARE(audio.size(), 1);
        // The audio source reuses the interview's id as its GUID.
        QCOMPARE(audio[0].value("guid"), qdpxGuid(m_interview.id));
        QVERIFY(QFile::exists(folder + "/sources/" + audio[0].value("path").mid(QStringLiteral("internal://").size())));
        const QList<Element> transcripts = named(elements, "Transcript");
        QCOMPARE(transcripts.size(), 1);
        QCOMPARE(transcripts[0].value("plainTextPath"), "internal://" + qdpxGuid(m_interview.id) + ".txt");

        // Code points, the same unit as the positions: the emoji and combining marks earlier in
        // the text would shift UTF-16 indices.
        const QList<uint> text = QString::fromUtf8(fileBytes(folder + "/sources/" + qdpxGuid(m_interview.id) + ".txt")).toUcs4();
        const QList<Element> points = named(elements, "SyncPoint");
        QList<Segment> ordered = m_segments.mid(0, 5);
        // Two sync points per segment, ten in all, read in document order as start/end pairs.
        QCOMPARE(points.size(), ordered.size() * 2);
        qsizetype previous = -1;
        for (qsizetype i = 0; i < ordered.size(); ++i) {
            const Element& start = points[2 * i];
            const Element& end = points[2 * i + 1];
            QCOMPARE(start.parentName, QStringLiteral("Transcript"));
            // Milliseconds, e.g. segment 4 starts at 3725 s, so 3725000, and segment 0 ends at
            // 4.25 s, so 4250.
            QCOMPARE(start.value("timeStamp").toLongLong(), qRound64(ordered[i].start * 1000));
            QCOMPARE(end.value("timeStamp").toLongLong(), qRound64(ordered[i].end * 1000));
            const qsizetype startAt = start.value("position").toLongLong();
            const qsizetype endAt = end.value("position").toLongLong();
            // Each segment starts after the previous one ended, and every position stays within
            // the text.
            QVERIFY(startAt > previous && endAt >= startAt && endAt <= text.size());
            previous = endAt;
            // From its line's start: the timecode, the speaker, then exactly the text.
            qsizetype lineStart = startAt;
            // Steps back from the text's start to the previous line break, so leading line breaks
            // inside segment 3's own text are not crossed.
            while (lineStart > 0 && text[lineStart - 1] != '\n')
                --lineStart;
            const QList<uint> points = text.mid(lineStart, endAt - lineStart);
            const QString line = QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), points.size());
            // The line opens with the bracketed timecode, e.g. segment 4 past the hour; the
            // speaker lies between it and startAt.
            QVERIFY2(line.startsWith('[' + shortTimecode(ordered[i].start) + "] "), qPrintable(line));
            const QList<uint> own = text.mid(startAt, endAt - startAt);
            QCOMPARE(QString::fromUcs4(reinterpret_cast<const char32_t*>(own.constData()), own.size()),
                     withLineFeeds(ordered[i].text));
        }
    }

    // The GUIDs are our ids or derived from them: exporting again writes the same project.
    void exportingAgainGivesTheSameFile()
    {
        QString first;
        QString second;
        // Two separate snapshot() calls, so equal output also shows that the snapshot itself is
        // built the same way each time.
        writeAndUnpack(snapshot(), "again1", first);
        writeAndUnpack(snapshot(), "again2", second);
        const QByteArray qde = fileBytes(first + "/project.qde");
        QVERIFY(!qde.isEmpty());
        QCOMPARE(fileBytes(second + "/project.qde"), qde);
        // Whole archives byte-equal, so anything else in the zip that could vary between runs must
        // also come out the same.
        QCOMPARE(fileBytes(m_dir.filePath("again2.qdpx")), fileBytes(m_dir.filePath("again1.qdpx")));
    }

    void replacesAnExistingFile()
    {
        const QString path = m_dir.filePath("existing.qdpx");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("an older export");
        file.close();
        // Uses write's default name order, unlike writeAndUnpack.
        RefiQdaExport::write(snapshot(), path);
        // "PK" opens a zip local file header, so the old text was replaced by an archive.
        QVERIFY(fileBytes(path).startsWith("PK"));
        // Only the final file may remain; no temporary or leftover copy matching the pattern is
        // allowed.
        QCOMPARE(QDir(m_dir.path()).entryList({"existing.qdpx*"}, QDir::Files), QStringList{"existing.qdpx"});
    }

    // Root can write anywhere, but not below a regular file, nor over a folder.
    void unwritableDestinationThrows_data()
    {
        QTest::addColumn<QString>("destination");
        QTest::addColumn<QString>("untouched");
        // Here the blocker is a regular file named where a folder would be needed.
        QTest::newRow("below a regular file") << "not-a-folder/project.qdpx"
                                              << "not-a-folder";
        QTest::newRow("a folder") << "a-folder"
                                  << "a-folder/kept.txt";
    }
    void unwritableDestinationThrows()
    {
        QFETCH(QString, destination);
        QFETCH(QString, untouched);
        // Both blockers are set up for every row, since all rows share m_dir; writing "kept" again
        // also resets them.
        QVERIFY(QDir(m_dir.path()).mkpath("a-folder"));
        for (const QString name : {"not-a-folder", "a-folder/kept.txt"}) {
            QFile file(m_dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("kept");
        }
        try {
            RefiQdaExport::write(snapshot(), m_dir.filePath(destination));
            // Reached only if write returns normally instead of throwing.
            QFAIL("no error for an unwritable destination");
        } catch (const RefiQdaExportError& error) {
            QVERIFY2(error.description().startsWith("The REFI-QDA project couldn't be written ("),
                     qPrintable(error.description()));
        }
        // The failed write must leave the blocking file, or the file inside the folder, with its
        // original bytes.
        QCOMPARE(fileBytes(m_dir.filePath(untouched)), QByteArray("kept"));
    }
};

// Runs the tests with a console application object, without a GUI.
QTEST_GUILESS_MAIN(RefiQdaExportTest)
#include "tst_refi_qda_export.moc"
