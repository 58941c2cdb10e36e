#include "RefiQdaReader.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QXmlStreamReader>

namespace kavrin::test {

namespace {

constexpr auto projectNamespace = u"urn:QDA-XML:project:1.0";

const QSet<QString> selectionElements{QStringLiteral("PlainTextSelection"), QStringLiteral("TranscriptSelection"),
                                      QStringLiteral("AudioSelection"),     QStringLiteral("VideoSelection"),
                                      QStringLiteral("PictureSelection"),   QStringLiteral("PDFSelection")};

std::optional<qint64> integer(const QXmlStreamAttributes& attributes, const char* name)
{
    if (!attributes.hasAttribute(QLatin1String(name)))
        return std::nullopt;
    bool ok = false;
    const qint64 value = attributes.value(QLatin1String(name)).toLongLong(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

QString text(const QXmlStreamAttributes& attributes, const char* name)
{
    return attributes.value(QLatin1String(name)).toString();
}

class Reader {
public:
    explicit Reader(QdpxProject& project) : m_project(project) {}

    void read(const QByteArray& xml)
    {
        QXmlStreamReader reader(xml);
        while (!reader.atEnd()) {
            reader.readNext();
            if (reader.isStartElement()) {
                if (reader.namespaceUri() != projectNamespace)
                    problem(QStringLiteral("element outside the project namespace: ") + reader.name().toString());
                const QString name = reader.name().toString();
                const QXmlStreamAttributes attributes = reader.attributes();
                if (attributes.hasAttribute(QLatin1String("guid")))
                    m_project.guids.append(text(attributes, "guid"));
                if (name == u"Description") {
                    describe(reader.readElementText());
                    continue; // readElementText consumed the end tag
                }
                start(name, attributes);
                m_open.append(name);
            } else if (reader.isEndElement()) {
                end(m_open.takeLast());
            }
        }
        if (reader.hasError())
            problem(QStringLiteral("project.qde is not well-formed: ") + reader.errorString());
        resolve();
    }

private:
    void problem(const QString& what) { m_project.problems.append(what); }

    QdpxSource* source() { return m_source < 0 ? nullptr : &m_project.sources[m_source]; }
    QdpxTranscript* transcript() { return source() && m_transcript >= 0 ? &source()->transcripts[m_transcript] : nullptr; }
    QdpxSelection* selection()
    {
        if (m_selection < 0)
            return nullptr;
        return transcript() ? &transcript()->selections[m_selection] : &source()->selections[m_selection];
    }

    void start(const QString& name, const QXmlStreamAttributes& attributes)
    {
        const QString parent = m_open.value(m_open.size() - 1);
        if (name == u"Project") {
            m_project.name = text(attributes, "name");
            m_project.creatingUserGuid = text(attributes, "creatingUserGUID");
        } else if (name == u"User") {
            m_project.users.insert(text(attributes, "guid"), text(attributes, "name"));
        } else if (name == u"Code") {
            m_project.codes.append({text(attributes, "guid"), text(attributes, "name"), text(attributes, "color"), {}});
        } else if (parent == u"Sources") {
            QdpxSource found;
            found.element = name;
            found.guid = text(attributes, "guid");
            found.name = text(attributes, "name");
            found.path = text(attributes, name == u"TextSource" ? "plainTextPath" : "path");
            found.creatingUser = text(attributes, "creatingUser");
            found.creationDateTime = text(attributes, "creationDateTime");
            if (name == u"TextSource")
                found.text = textFile(found.path);
            m_project.sources.append(found);
            m_source = m_project.sources.size() - 1;
        } else if (name == u"Transcript" && source()) {
            QdpxTranscript found;
            found.guid = text(attributes, "guid");
            found.plainTextPath = text(attributes, "plainTextPath");
            found.text = textFile(found.plainTextPath);
            source()->transcripts.append(found);
            m_transcript = source()->transcripts.size() - 1;
        } else if (name == u"SyncPoint" && transcript()) {
            transcript()->syncPoints.append(
                {text(attributes, "guid"), integer(attributes, "timeStamp"), integer(attributes, "position")});
        } else if (selectionElements.contains(name) && source()) {
            QdpxSelection found;
            found.element = name;
            found.guid = text(attributes, "guid");
            found.creatingUser = text(attributes, "creatingUser");
            found.creationDateTime = text(attributes, "creationDateTime");
            if (name == u"PlainTextSelection") {
                found.start = integer(attributes, "startPosition").value_or(-1);
                found.end = integer(attributes, "endPosition").value_or(-1);
            } else if (name == u"AudioSelection" || name == u"VideoSelection") {
                found.start = integer(attributes, "begin").value_or(-1);
                found.end = integer(attributes, "end").value_or(-1);
            } else if (name == u"TranscriptSelection") {
                m_syncRefs.insert(found.guid, {text(attributes, "fromSyncPoint"), text(attributes, "toSyncPoint")});
            }
            QList<QdpxSelection>& into = transcript() ? transcript()->selections : source()->selections;
            into.append(found);
            m_selection = into.size() - 1;
        } else if (name == u"Coding" && selection()) {
            selection()->codings.append(
                {text(attributes, "guid"), {}, text(attributes, "creatingUser"), text(attributes, "creationDateTime")});
        } else if (name == u"CodeRef" && selection() && !selection()->codings.isEmpty()) {
            selection()->codings.last().codeGuid = text(attributes, "targetGUID");
        }
    }

    void end(const QString& name)
    {
        if (selectionElements.contains(name))
            m_selection = -1;
        else if (name == u"Transcript")
            m_transcript = -1;
        else if (m_open.value(m_open.size() - 1) == u"Sources")
            m_source = -1;
    }

    void describe(const QString& description)
    {
        const QString owner = m_open.value(m_open.size() - 1);
        if (selectionElements.contains(owner) && selection())
            selection()->description = description;
        else if (owner == u"Code" && !m_project.codes.isEmpty())
            m_project.codes.last().description = description;
    }

    // A source text named by an internal, relative or absolute path, as code points.
    QList<uint> textFile(const QString& path)
    {
        QString file;
        if (path.startsWith(u"internal://"))
            file = m_project.unpackedFolder + QStringLiteral("/sources/") + path.mid(11);
        else if (path.startsWith(u"absolute://"))
            file = path.mid(11);
        else {
            problem(QStringLiteral("a text path the reader cannot follow: ") + path);
            return {};
        }
        QFile in(file);
        if (!in.open(QIODevice::ReadOnly)) {
            problem(QStringLiteral("the source text is missing: ") + path);
            return {};
        }
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString decoded = decoder(in.readAll());
        if (decoder.hasError())
            problem(QStringLiteral("the source text is not UTF-8: ") + path);
        return decoded.toUcs4();
    }

    void resolve()
    {
        QSet<QString> codes;
        for (const QdpxCode& code : m_project.codes)
            codes.insert(code.guid);
        QSet<QString> seen;
        for (const QString& guid : std::as_const(m_project.guids)) {
            if (seen.contains(guid))
                problem(QStringLiteral("GUID used twice: ") + guid);
            seen.insert(guid);
        }
        for (QdpxSource& found : m_project.sources) {
            if (found.element != u"TextSource") {
                // A media file is packed in sources/ or lies where an absolute path says.
                QString file;
                if (found.path.startsWith(u"internal://"))
                    file = m_project.unpackedFolder + QStringLiteral("/sources/") + found.path.mid(11);
                else if (found.path.startsWith(u"absolute://"))
                    file = found.path.mid(11);
                if (file.isEmpty() || !QFile::exists(file))
                    problem(QStringLiteral("the media file is missing: ") + found.path);
            }
            for (QdpxSelection& selection : found.selections) {
                if (selection.element == u"PlainTextSelection") {
                    if (selection.start < 0 || selection.start > selection.end || selection.end > found.text.size())
                        problem(QStringLiteral("a selection outside its text: ") + selection.guid);
                    else
                        selection.text = fromCodePoints(found.text, selection.start, selection.end);
                } else if (selection.start < 0 || selection.start > selection.end) {
                    problem(QStringLiteral("a media selection without a time span: ") + selection.guid);
                }
            }
            for (QdpxTranscript& transcript : found.transcripts) {
                QHash<QString, QdpxSyncPoint> points;
                for (const QdpxSyncPoint& point : transcript.syncPoints)
                    points.insert(point.guid, point);
                for (QdpxSelection& selection : transcript.selections) {
                    const auto [from, to] = m_syncRefs.value(selection.guid);
                    if (!points.contains(from) || !points.contains(to) || !points[from].position || !points[to].position) {
                        problem(QStringLiteral("a transcript selection between unknown sync points: ") + selection.guid);
                        continue;
                    }
                    selection.start = *points[from].position;
                    selection.end = *points[to].position;
                    if (selection.start < 0 || selection.start > selection.end || selection.end > transcript.text.size())
                        problem(QStringLiteral("a transcript selection outside its text: ") + selection.guid);
                    else
                        selection.text = fromCodePoints(transcript.text, selection.start, selection.end);
                }
            }
        }
        for (const auto& [owner, selection] : m_project.allSelections())
            for (const QdpxCoding& coding : selection->codings)
                if (!codes.contains(coding.codeGuid))
                    problem(QStringLiteral("a coding of an unknown code: ") + coding.guid);
    }

    QdpxProject& m_project;
    QStringList m_open;
    qsizetype m_source = -1;
    qsizetype m_transcript = -1;
    qsizetype m_selection = -1;
    QHash<QString, std::pair<QString, QString>> m_syncRefs; // transcript selection -> from, to
};

// Runs unzip; its output, or nothing with the reason in `problem`.
QByteArray unzip(const QStringList& arguments, QString& problem)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("unzip"));
    if (program.isEmpty()) {
        problem = QStringLiteral("unzip is not installed (run scripts/install-deps.sh)");
        return {};
    }
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        problem = QStringLiteral("unzip failed: ") + QString::fromLocal8Bit(process.readAllStandardError());
        return {};
    }
    return process.readAllStandardOutput();
}

} // namespace

QList<std::pair<const QdpxSource*, const QdpxSelection*>> QdpxProject::allSelections() const
{
    QList<std::pair<const QdpxSource*, const QdpxSelection*>> all;
    for (const QdpxSource& source : sources) {
        for (const QdpxSelection& selection : source.selections)
            all.append({&source, &selection});
        for (const QdpxTranscript& transcript : source.transcripts)
            for (const QdpxSelection& selection : transcript.selections)
                all.append({&source, &selection});
    }
    return all;
}

QString fromCodePoints(const QList<uint>& points, qint64 start, qint64 end)
{
    const QList<uint> part = points.mid(start, end - start);
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(part.constData()), part.size());
}

QdpxProject readQdpx(const QString& archivePath, const QString& folder)
{
    QdpxProject project;
    project.unpackedFolder = folder;
    // unzip checks every member's CRC as it extracts.
    QString problem;
    unzip({QStringLiteral("-qq"), QStringLiteral("-o"), archivePath, QStringLiteral("-d"), folder}, problem);
    const QByteArray listed = problem.isEmpty() ? unzip({QStringLiteral("-Z1"), archivePath}, problem) : QByteArray();
    if (!problem.isEmpty()) {
        project.problems.append(problem);
        return project;
    }
    project.members = QString::fromUtf8(listed).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QFile qde(folder + QStringLiteral("/project.qde"));
    if (!qde.open(QIODevice::ReadOnly)) {
        project.problems.append(QStringLiteral("the archive has no project.qde"));
        return project;
    }
    Reader(project).read(qde.readAll());
    return project;
}

QString qdpxGuid(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

QString withLineFeeds(QString text)
{
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace kavrin::test
