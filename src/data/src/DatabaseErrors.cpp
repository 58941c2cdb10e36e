#include <kavrin/data/DatabaseErrors.h>

#include <kavrin/model/Uuid.h>

namespace kavrin {

KavrinDatabaseError::KavrinDatabaseError(Case c, const QUuid& id, const QString& description)
    : Error(description), m_case(c), m_id(id)
{
}

KavrinDatabaseError KavrinDatabaseError::recordingNotFoundError(const QUuid& id)
{
    return KavrinDatabaseError(recordingNotFound, id, QStringLiteral("No recording with id %1 was found.").arg(uuidText(id)));
}

KavrinDatabaseError KavrinDatabaseError::recordingAlreadyTranscribedError(const QUuid& id)
{
    return KavrinDatabaseError(recordingAlreadyTranscribed, id,
                               QStringLiteral("The recording with id %1 already has a transcript, so a first "
                                              "transcription was not stored beside it. Re-transcribe it to replace "
                                              "the transcript.")
                                   .arg(uuidText(id)));
}

RecordNotFoundError::RecordNotFoundError(const QString& table, const QUuid& id)
    : Error(QStringLiteral("The %1 with id %2 no longer exists, so it could not be saved.")
                .arg(QString(table).replace(u'_', u' '), uuidText(id))),
      m_table(table), m_id(id)
{
}

} // namespace kavrin
