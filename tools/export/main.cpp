// kavrin-export: every export the application offers, from a project bundle, without a
// window. The records are read and formatted by the same code as the application's screens;
// the bundle is only read, so a project open in Kavrin meanwhile is safe.

#include <kavrin/data/QProjectBundle.h>
#include <kavrin/export/CodedQuotesFormatter.h>
#include <kavrin/export/ExportFile.h>
#include <kavrin/export/MethodologyReportFormatter.h>
#include <kavrin/export/NameOrder.h>
#include <kavrin/export/ProjectExportReads.h>
#include <kavrin/export/RefiQdaExport.h>
#include <kavrin/export/Timecode.h>
#include <kavrin/export/TranscriptFormatter.h>
#include <kavrin/export/WordDocumentWriter.h>
#include <kavrin/model/Uuid.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringList>

#include <cstdio>
#include <exception>
#include <functional>
#include <optional>
#include <utility>
#include <variant>

namespace kavrin {
namespace {

// The documented exit statuses; scripts tell the failures apart by them.
enum Exit : int {
    // Zero is also the status parseArguments hands back after answering --help or --version, and
    // main returns it unchanged.
    exitSuccess = 0,
    exitUnexpected = 1,
    exitUsage = 2,
    exitCannotOpen = 3,
    exitNotFound = 4,
    exitWriteFailed = 5,
    exitAmbiguous = 6,
    exitOutputExists = 7,
    // Used by reportBytes when the project has no project record, and by run for any other
    // exception raised while the records are read.
    exitReadFailed = 8,
};

// Prefixes every line written to stderr, names the application for Qt, and is printed by
// --version.
const QString programName = QStringLiteral("kavrin-export");

// A failure on its way to stderr: one line, and the status it exits with.
struct Failure {
    // One of the Exit values; main returns it as the process status after printing the message.
    int status;
    QString message;
};

// Turns newlines, carriage returns and tabs into spaces, then simplified() trims the ends and
// collapses runs of whitespace, so "a\n\n b\t" becomes "a b"; this keeps each stderr message and
// each --list field on one line.
QString oneLine(QString text)
{
    for (QChar& c : text) {
        if (c == u'\n' || c == u'\r' || c == u'\t')
            c = u' ';
    }
    return text.simplified();
}

// Appends the newline before encoding, so the text and its line end go out in one UTF-8 write.
void printLine(FILE* stream, const QString& text)
{
    const QByteArray bytes = (text + u'\n').toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
}

// Wraps a name in curly quotes so that names with spaces stand out inside a message.
QString quoted(const QString& name) { return QStringLiteral("“%1”").arg(name); }

// ---- Usage

const char* const exitStatusHelp = R"(

Exports (exactly one):
  --list                       Recordings and codes, one per line, tab-separated:
                               "recording", id, name, status, duration; "code", id,
                               name, accepted quotes.
  --transcript RECORDING       One recording's transcript; --format docx, txt, srt or vtt
                               (or an -o file ending in one of those).
  --quotes CODE                The accepted quotes of one code, as CSV.
  --audit                      Every coding decision of every code, as CSV.
  --report                     The methodology report, as Markdown.
  --qdpx                       The REFI-QDA project exchange file; --coder NAME names the
                               researcher who coded (default "Researcher").
RECORDING and CODE are a name (exact, else ignoring letter case) or an id from --list.
-o - writes to standard output (not for --qdpx). An existing file is replaced only with
--force. The project is only read: it may stay open in Kavrin meanwhile.

Exit status:
  0  the export was written
  1  an unexpected failure
  2  usage: an unknown or missing option, a bad format, no -o
  3  the project cannot be opened (no project there, newer than this program, or it must be
     opened in Kavrin once first)
  4  not found: no such recording or code, or the recording has no transcript yet
  5  the output file could not be written
  6  the recording or code name is ambiguous; the message lists the matches and their ids
  7  the output file exists and --force was not given
  8  the project's records could not be read)";

// Filled only by parseArguments; fields that do not apply to the chosen kind stay empty.
struct Request {
    enum class Kind { list, transcript, quotes, audit, report, qdpx };
    QString bundlePath;
    Kind kind = Kind::list;
    // Set only for transcript and quotes; findByName matches it against an id, then an exact name,
    // then a name ignoring case.
    QString subject; // the recording or code asked for
    // Lower case and always one of the four transcript extensions once parsing succeeds.
    QString format;  // a transcript's extension
    // Empty for --list, which parseArguments forbids to take -o.
    QString output;  // "-": standard output
    // Kept as typed; writeQdpx trims it and falls back to "Researcher" when it is empty.
    QString coder;
    bool force = false;
};

bool writesToStandardOutput(const Request& request) { return request.output == QStringLiteral("-"); }

// The request, or the failure to report; none when --help or --version was answered.
std::variant<Request, Failure, int> parseArguments(const QStringList& arguments)
{
    // The int alternative of the result carries the status to exit with after help or version text
    // was printed.
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Writes the exports of a Kavrin project (a .qproj folder)."));
    parser.addPositionalArgument(QStringLiteral("project"), QStringLiteral("The project folder (Study.qproj)."));
    const QCommandLineOption list(QStringLiteral("list"), QStringLiteral("List the recordings and codes."));
    const QCommandLineOption transcript(QStringLiteral("transcript"), QStringLiteral("Export a recording's transcript."),
                                        QStringLiteral("recording"));
    const QCommandLineOption format(QStringLiteral("format"), QStringLiteral("The transcript's format: docx, txt, srt, vtt."),
                                    QStringLiteral("format"));
    const QCommandLineOption quotes(QStringLiteral("quotes"), QStringLiteral("Export a code's quotes (CSV)."),
                                    QStringLiteral("code"));
    const QCommandLineOption audit(QStringLiteral("audit"), QStringLiteral("Export the full audit trail (CSV)."));
    const QCommandLineOption report(QStringLiteral("report"), QStringLiteral("Export the methodology report (Markdown)."));
    const QCommandLineOption qdpx(QStringLiteral("qdpx"), QStringLiteral("Export the REFI-QDA project (.qdpx)."));
    const QCommandLineOption output(QStringList{QStringLiteral("o"), QStringLiteral("output")},
                                    QStringLiteral("The file to write; - for standard output."), QStringLiteral("file"));
    const QCommandLineOption coder(QStringLiteral("coder"), QStringLiteral("The researcher named as coder in a .qdpx."),
                                   QStringLiteral("name"));
    const QCommandLineOption force(QStringLiteral("force"), QStringLiteral("Replace an existing output file."));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and the exit statuses."));
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Show the program's version."));
    // Help is a plain option rather than Qt's built-in one, so the help branch below can append
    // the exit statuses to the generated text.
    parser.addOptions({list, transcript, format, quotes, audit, report, qdpx, output, coder, force, help, version});

    const auto usageFailure = [](const QString& message) {
        return Failure{exitUsage, message + QStringLiteral(" See “kavrin-export --help”.")};
    };
    // parse() rather than process(): unknown options and missing values come back as text, and
    // become a usage failure (status 2) instead of Qt exiting by itself.
    if (!parser.parse(arguments)) {
        const QString error = parser.errorText();
        return usageFailure(error.endsWith(u'.') ? error : error + u'.');
    }
    // Checked before the project argument, so "kavrin-export --help" works without naming a
    // project.
    if (parser.isSet(help)) {
        printLine(stdout, parser.helpText().trimmed() + QString::fromUtf8(exitStatusHelp));
        return exitSuccess;
    }
    if (parser.isSet(version)) {
        printLine(stdout, programName + u' ' + QStringLiteral(KAVRIN_VERSION));
        return exitSuccess;
    }

    Request request;
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return usageFailure(QStringLiteral("No project given: name the project folder, e.g. Study.qproj."));
    if (positional.size() > 1)
        return usageFailure(QStringLiteral("One project at a time; %1 is not an option.").arg(quoted(positional.at(1))));
    request.bundlePath = positional.first();

    // Counts how many export options are set; only a count of exactly 1 is accepted, so the kind
    // taken from the last match is the only one.
    const std::pair<const QCommandLineOption*, Request::Kind> kinds[] = {
        {&list, Request::Kind::list},   {&transcript, Request::Kind::transcript}, {&quotes, Request::Kind::quotes},
        {&audit, Request::Kind::audit}, {&report, Request::Kind::report},         {&qdpx, Request::Kind::qdpx},
    };
    int chosen = 0;
    for (const auto& [option, kind] : kinds) {
        if (parser.isSet(*option)) {
            ++chosen;
            request.kind = kind;
        }
    }
    if (chosen != 1)
        return usageFailure(
            QStringLiteral("Choose exactly one of --list, --transcript, --quotes, --audit, --report and --qdpx."));
    // isSet() cannot see repeats and value() would quietly keep the last, so values() is counted;
    // "-o a -o b" gives two and is refused.
    if (parser.values(transcript).size() > 1 || parser.values(quotes).size() > 1 || parser.values(output).size() > 1
        || parser.values(format).size() > 1 || parser.values(coder).size() > 1)
        return usageFailure(QStringLiteral("An option is given twice."));

    request.force = parser.isSet(force);
    request.output = parser.value(output);
    request.coder = parser.value(coder);
    if (request.kind == Request::Kind::transcript)
        request.subject = parser.value(transcript);
    if (request.kind == Request::Kind::quotes)
        request.subject = parser.value(quotes);

    if (request.kind == Request::Kind::list) {
        if (parser.isSet(output) || parser.isSet(force))
            return usageFailure(QStringLiteral("--list prints to standard output; it takes no -o or --force."));
    } else if (!parser.isSet(output) || request.output.isEmpty()) {
        return usageFailure(QStringLiteral("No output file: add -o FILE (or -o - for standard output)."));
    }
    if (parser.isSet(coder) && request.kind != Request::Kind::qdpx)
        return usageFailure(QStringLiteral("--coder applies to --qdpx only."));
    // RefiQdaExport::write takes a file path, so -o - is refused for --qdpx before the project is
    // opened.
    if (request.kind == Request::Kind::qdpx && writesToStandardOutput(request))
        return usageFailure(QStringLiteral("A .qdpx is written to a file only: give -o FILE.qdpx."));
    // A --coder of only spaces is refused; when --coder is absent, the name stays empty and the
    // default is used later.
    if (request.kind == Request::Kind::qdpx && parser.isSet(coder) && request.coder.trimmed().isEmpty())
        return usageFailure(QStringLiteral("--coder needs a name."));

    const QStringList transcriptFormats{TranscriptFormatter::docxExtension, TranscriptFormatter::plainTextExtension,
                                        TranscriptFormatter::srtExtension, TranscriptFormatter::vttExtension};
    // An explicit --format wins over the file's suffix; otherwise the suffix decides, in lower
    // case, so -o talk.SRT gives "srt" and -o talk.pdf is refused.
    if (request.kind == Request::Kind::transcript) {
        request.format = parser.value(format).toLower();
        if (!parser.isSet(format)) {
            const QString suffix = QFileInfo(request.output).suffix().toLower();
            // With -o - there is no file suffix to go by, so standard output always needs
            // --format.
            if (!transcriptFormats.contains(suffix) || writesToStandardOutput(request))
                return usageFailure(QStringLiteral("Which format? Add --format docx, txt, srt or vtt."));
            request.format = suffix;
        } else if (!transcriptFormats.contains(request.format)) {
            return usageFailure(
                QStringLiteral("%1 is not a transcript format: use docx, txt, srt or vtt.").arg(quoted(parser.value(format))));
        }
    } else if (parser.isSet(format)) {
        return usageFailure(QStringLiteral("--format applies to --transcript only."));
    }
    return request;
}

// ---- Finding what was asked for

// The record `wanted` names: its id, else its exact name, else its name ignoring letter case.
template<class T>
std::variant<T, Failure> findByName(const QList<T>& records, const QString& wanted,
                                    const std::function<QString(const T&)>& nameOf, const QString& kindName,
                                    const QString& bundlePath)
{
    // A trimmed text that parses as an id is tried first; if no record has that id, it is still
    // matched as a name below.
    if (const std::optional<QUuid> id = parseUuidText(QStringView(wanted).trimmed())) {
        for (const T& record : records) {
            if (record.id == *id)
                return record;
        }
    }
    QList<T> matches;
    for (const T& record : records) {
        if (nameOf(record) == wanted)
            matches.append(record);
    }
    // Matching that ignores letter case runs only when no name matches exactly, so with "Anna" and
    // "anna" both present, "Anna" picks the exact one.
    if (matches.isEmpty()) {
        for (const T& record : records) {
            if (nameOf(record).compare(wanted, Qt::CaseInsensitive) == 0)
                matches.append(record);
        }
    }
    // Two or more records with the same name are never guessed between; the failure lists each
    // with its id, such as “Intro” (id) for every match.
    if (matches.size() == 1)
        return matches.first();
    if (matches.isEmpty())
        return Failure{exitNotFound, QStringLiteral("No %1 named %2 in %3. “kavrin-export %3 --list” shows them.")
                                         .arg(kindName, quoted(wanted), bundlePath)};
    QStringList listed;
    for (const T& record : std::as_const(matches))
        listed.append(QStringLiteral("%1 (%2)").arg(quoted(nameOf(record)), uuidText(record.id)));
    // The last arg() fills %3 and %4 together, giving for example “Intro” names 2 recordings: … .
    return Failure{exitAmbiguous, QStringLiteral("%1 names %2 %3s: %4. Give the id of the one you mean.")
                                      .arg(quoted(wanted))
                                      .arg(matches.size())
                                      .arg(kindName, listed.join(QStringLiteral(", ")))};
}

// ---- Writing

// A folder is never a target; an existing file is replaced only when asked to.
std::optional<Failure> refuseExisting(const Request& request)
{
    // Standard output is never "existing", so it needs no --force.
    if (writesToStandardOutput(request))
        return std::nullopt;
    const QFileInfo target(request.output);
    // A folder is refused even with --force, with the write-failure status rather than the exists
    // status.
    if (target.isDir())
        return Failure{exitWriteFailed,
                       QStringLiteral("%1 is a folder. Give a file name inside it with -o.").arg(request.output)};
    // exists() follows links, so a link whose target is gone reports false; isSymLink() makes such
    // a link need --force too.
    if (!request.force && (target.exists() || target.isSymLink()))
        return Failure{
            exitOutputExists,
            QStringLiteral("%1 already exists. Add --force to replace it, or choose another file.").arg(request.output)};
    return std::nullopt;
}

std::optional<Failure> writeOutput(const Request& request, const QByteArray& data)
{
    if (writesToStandardOutput(request)) {
        // Wraps the process's stdout in a QFile; every byte must be written and the flush must
        // succeed, otherwise the result is a write failure carrying the device's error text.
        QFile out;
        if (!out.open(stdout, QIODevice::WriteOnly) || out.write(data) != data.size() || !out.flush())
            return Failure{exitWriteFailed,
                           QStringLiteral("The export could not be written to standard output (%1).").arg(out.errorString())};
        return std::nullopt;
    }
    // writeData returns an error text on failure and nothing on success; the hint about the folder
    // is added here.
    if (const std::optional<QString> error = ExportFile::writeData(request.output, data))
        return Failure{exitWriteFailed, *error + QStringLiteral(" Choose a file in a folder you can write to.")};
    return std::nullopt;
}

// ---- The exports

QString listLine(const QStringList& fields)
{
    // Each field is made one line first, so a tab or newline inside a name can neither split a row
    // nor shift its columns.
    QStringList cleaned;
    for (const QString& field : fields)
        cleaned.append(oneLine(field));
    return cleaned.join(u'\t');
}

int list(const KavrinDatabase& database)
{
    // NameOrder sets the order of names; stableSort keeps the database's order among equal names.
    const NameOrder order;
    QList<Recording> recordings = database.fetchAllRecordings();
    order.stableSort(recordings, [](const Recording& r) { return r.displayName; });
    QList<Code> codes = database.fetchAllCodes();
    order.stableSort(codes, [](const Code& c) { return c.name; });
    // Counts only accepted assignments per code id; a code with none reads 0 through value().
    QHash<QUuid, qsizetype> accepted;
    for (const CodeAssignment& assignment : database.fetchAllCodeAssignments()) {
        if (assignment.status == CodeAssignmentStatus::accepted)
            ++accepted[assignment.codeId];
    }
    QString out;
    for (const Recording& recording : std::as_const(recordings))
        out += listLine({QStringLiteral("recording"), uuidText(recording.id), recording.displayName,
                         rawValue(recording.status), shortTimecode(recording.durationSeconds)})
               + u'\n';
    for (const Code& code : std::as_const(codes))
        out += listLine({QStringLiteral("code"), uuidText(code.id), code.name, QString::number(accepted.value(code.id))})
               + u'\n';
    const QByteArray bytes = out.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    // The flush result decides the status, so a failed write to stdout exits with 5 rather than 0.
    return std::fflush(stdout) == 0 ? exitSuccess : exitWriteFailed;
}

std::variant<QByteArray, Failure> transcriptBytes(const KavrinDatabase& database, const Request& request)
{
    // An unknown or ambiguous name ends here with its failure, before any transcript is read.
    auto found = findByName<Recording>(
        database.fetchAllRecordings(), request.subject, [](const Recording& r) { return r.displayName; },
        QStringLiteral("recording"), request.bundlePath);
    if (auto* failure = std::get_if<Failure>(&found))
        return *failure;
    const Recording& recording = std::get<Recording>(found);
    const TranscriptExportInput input = readTranscriptExportInput(database, recording);
    // A recording without segments is reported as not found (status 4) instead of writing an empty
    // file.
    if (input.segments.isEmpty())
        return Failure{exitNotFound, QStringLiteral("%1 has no transcript yet. Transcribe it in Kavrin, then export again.")
                                         .arg(quoted(recording.displayName))};
    // parseArguments guarantees one of four formats, so anything not matched here is the
    // plain-text extension; the text formats are encoded as UTF-8.
    if (request.format == TranscriptFormatter::docxExtension)
        return TranscriptFormatter::docx(recording.displayName, input.segments, input.speakers);
    if (request.format == TranscriptFormatter::srtExtension)
        return TranscriptFormatter::srt(input.segments, input.speakers).toUtf8();
    if (request.format == TranscriptFormatter::vttExtension)
        return TranscriptFormatter::vtt(input.segments, input.speakers).toUtf8();
    return TranscriptFormatter::plainText(input.segments, input.speakers).toUtf8();
}

std::variant<QByteArray, Failure> quotesBytes(const KavrinDatabase& database, const Request& request)
{
    // The code is found the same way as a recording: id, then exact name, then name ignoring case.
    auto found = findByName<Code>(
        database.fetchAllCodes(), request.subject, [](const Code& c) { return c.name; }, QStringLiteral("code"),
        request.bundlePath);
    if (auto* failure = std::get_if<Failure>(&found))
        return *failure;
    const Code& code = std::get<Code>(found);
    return CodedQuotesFormatter::csv(CodedQuotesFormatter::codeQuoteRows(code.name, readCodeQuotes(database, code.id))).toUtf8();
}

std::variant<QByteArray, Failure> reportBytes(const KavrinDatabase& database, const Request& request)
{
    // Empty when the project has no project record; that becomes a read failure with status 8.
    const std::optional<MethodologyReportData> data = readMethodologyReportData(database);
    if (!data)
        return Failure{exitReadFailed, QStringLiteral("%1 has no project record, so there is nothing to report. Open it in "
                                                      "Kavrin to check it, then export again.")
                                           .arg(request.bundlePath)};
    return MethodologyReportFormatter::markdown(*data).toUtf8();
}

int writeQdpx(const QProjectBundle& bundle, const Request& request)
{
    // The default applies only when --coder was not given, because an all-space name was already
    // refused.
    const QString coder = request.coder.isEmpty() ? QStringLiteral("Researcher") : request.coder.trimmed();
    RefiQdaExportResult result;
    const RefiQdaSnapshot snapshot = readRefiQdaSnapshot(bundle.database(), bundle.rootPath(), coder);
    // A RefiQdaExportError becomes a write failure; it is thrown, and run passes Failures on to
    // main unchanged.
    try {
        result = RefiQdaExport::write(snapshot, request.output);
    } catch (const RefiQdaExportError& error) {
        throw Failure{exitWriteFailed, QStringLiteral("%1 %2 was not written. Choose a file in a folder you can write to.")
                                           .arg(error.description(), request.output)};
    }
    // Written, but without some of the project: said, not failed.
    const auto note = [](const QString& text) { printLine(stderr, QStringLiteral("%1: note: %2").arg(programName, text)); };
    // These notes go to stderr after a successful write; the status stays 0 whatever they report.
    for (const QString& name : std::as_const(result.recordingsWithoutMedia))
        note(QStringLiteral("the audio or video file of %1 is missing from the project, so its transcript was exported "
                            "without it.")
                 .arg(quoted(name)));
    for (const QString& name : std::as_const(result.recordingsWithLinkedMedia))
        note(QStringLiteral("the audio or video file of %1 is larger than the 2 GB an exchange file can carry, so the "
                            "file links to it where it lies on this computer.")
                 .arg(quoted(name)));
    for (const QString& name : std::as_const(result.recordingsNotTranscribed))
        note(QStringLiteral("%1 hasn't been transcribed yet, so it was left out with its audio or video.").arg(quoted(name)));
    // One note covers both counts, printed when either count is above zero.
    if (result.rejectedSuggestions > 0 || result.pendingSuggestions > 0)
        note(QStringLiteral("%1 rejected and %2 undecided AI suggestions were left out: only accepted codes are exported.")
                 .arg(result.rejectedSuggestions)
                 .arg(result.pendingSuggestions));
    if (result.emptySelections > 0)
        note(QStringLiteral("%1 codes on segments without text were left out: there is no text to select.")
                 .arg(result.emptySelections));
    return exitSuccess;
}

// Returns a status or throws a Failure; the steps run in order: check that the path exists, open
// the bundle read-only, then run the one export asked for.
int run(const Request& request)
{
    const QFileInfo folder(request.bundlePath);
    // Checked first, so a mistyped path gets a plain "no project" message instead of an error from
    // opening the bundle.
    if (!folder.exists())
        throw Failure{exitCannotOpen, QStringLiteral("There is no project at %1. Check the path (a project is a folder "
                                                     "such as Study.qproj).")
                                          .arg(request.bundlePath)};
    std::optional<QProjectBundle> bundle;
    try {
        bundle = QProjectBundle::openReadOnly(request.bundlePath);
    } catch (const QProjectBundleError& e) {
        // Only a missing or corrupt meta file earns the hint that the path may not name a project
        // folder.
        const bool notAProject = e.errorCase() == QProjectBundleError::metaFileMissing
                                 || e.errorCase() == QProjectBundleError::metaFileCorrupt;
        throw Failure{exitCannotOpen, e.description()
                                          + (notAProject ? QStringLiteral(" Check that the path names a Kavrin project "
                                                                          "folder (such as Study.qproj).")
                                                         : QString())};
    } catch (const std::exception& e) {
        throw Failure{exitCannotOpen, errorDescription(e) + QStringLiteral(" Open the project in Kavrin to check it.")};
    }
    const KavrinDatabase& database = bundle->database();
    try {
        if (request.kind == Request::Kind::list)
            return list(database);
        // For --qdpx the existing-file check runs before the snapshot is read, because the export
        // writes straight to the path.
        if (request.kind == Request::Kind::qdpx) {
            if (const std::optional<Failure> refused = refuseExisting(request))
                throw *refused;
            return writeQdpx(*bundle, request);
        }
        // The other exports are built fully in memory before the output is checked or written, so
        // a wrong name or a read error leaves no file behind.
        std::variant<QByteArray, Failure> made;
        switch (request.kind) {
        case Request::Kind::transcript: {
            // The name is checked before the file: a typo should not be answered with "exists".
            made = transcriptBytes(database, request);
            break;
        }
        case Request::Kind::quotes: made = quotesBytes(database, request); break;
        case Request::Kind::audit: made = CodedQuotesFormatter::csv(readAuditTrailRows(database)).toUtf8(); break;
        case Request::Kind::report: made = reportBytes(database, request); break;
        // Both kinds were handled above; they are listed so that the switch names every kind.
        case Request::Kind::list:
        case Request::Kind::qdpx: break;
        }
        // A failure from building the export wins over an existing output file, which is only
        // checked after this.
        if (const auto* failure = std::get_if<Failure>(&made))
            throw *failure;
        if (const std::optional<Failure> refused = refuseExisting(request))
            throw *refused;
        if (const std::optional<Failure> failed = writeOutput(request, std::get<QByteArray>(made)))
            throw *failed;
        return exitSuccess;
    } catch (const DocumentWriteError& e) {
        throw Failure{exitWriteFailed, e.description()};
    } catch (const Failure&) {
        throw;
    } catch (const std::exception& e) {
        throw Failure{exitReadFailed,
                      QStringLiteral("The project's records could not be read: %1 Open the project in Kavrin to check it, "
                                     "then export again.")
                          .arg(errorDescription(e))};
    }
}

} // namespace
} // namespace kavrin

int main(int argc, char** argv)
{
    using namespace kavrin;
    // QCoreApplication must exist before arguments() is read; it supplies the command line as
    // QStrings.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(programName);
    QCoreApplication::setApplicationVersion(QStringLiteral(KAVRIN_VERSION));
    try {
        auto parsed = parseArguments(QCoreApplication::arguments());
        // An int means help or version was printed; that status is returned without opening any
        // project.
        if (const int* status = std::get_if<int>(&parsed))
            return *status;
        if (const Failure* failure = std::get_if<Failure>(&parsed))
            throw *failure;
        return run(std::get<Request>(parsed));
    } catch (const Failure& failure) {
        printLine(stderr, programName + QStringLiteral(": ") + oneLine(failure.message));
        return failure.status;
    } catch (const std::exception& e) {
        printLine(stderr, programName + QStringLiteral(": ") + oneLine(errorDescription(e)));
        return exitUnexpected;
    }
}
