/*
 * Backs the create and edit form for a code. openNew or openExisting fill the fields and open the
 * form, and the setters track edits. save writes through the codebook's session, then reloads the
 * codebook and closes. A failed write keeps the form open with the error.
 */
#include "CodeFormViewModel.h"

#include "CodebookViewModel.h"
#include "KavrinColor.h"

#include <kavrin/model/CodeName.h>

#include <QDateTime>

#include <cmath>

namespace kavrin {

void CodeFormViewModel::setCodebook(CodebookViewModel* codebook)
{
    if (m_codebook == codebook)
        return;
    m_codebook = codebook;
    emit codebookChanged();
}

QString CodeFormViewModel::editingId() const
{
    // The id is upper case without braces, and empty when the form creates a new code.
    return m_existing ? m_existing->id.toString(QUuid::WithoutBraces).toUpper() : QString();
}

void CodeFormViewModel::setName(const QString& name)
{
    if (m_name == name)
        return;
    m_name = name;
    emit changed();
}

void CodeFormViewModel::setColor(const QColor& color)
{
    if (m_color == color)
        return;
    m_color = color;
    emit changed();
}

void CodeFormViewModel::setDefinition(const QString& definition)
{
    if (m_definition == definition)
        return;
    m_definition = definition;
    emit changed();
}

QString CodeFormViewModel::trimmedName(const QString& name) { return oneLineCodeName(name); }

QString CodeFormViewModel::colorToText(double red, double green, double blue)
{
    // std::round rounds halves away from zero.
    const auto channel = [](double component) { return int(std::round(component * 255.0)); };
    // Each channel is scaled to 0..255 and written as two hex digits. For example 0.5 gives 127.5,
    // which rounds to 128, "80", so (1, 0.5, 0) becomes "#FF8000".
    return QStringLiteral("#%1%2%3")
        .arg(channel(red), 2, 16, QLatin1Char('0'))
        .arg(channel(green), 2, 16, QLatin1Char('0'))
        .arg(channel(blue), 2, 16, QLatin1Char('0'))
        .toUpper();
}

QString CodeFormViewModel::colorToText(const QColor& color)
{
    const QColor rgb = color.toRgb(); // device RGB; an invalid colour stays as it is
    return colorToText(rgb.redF(), rgb.greenF(), rgb.blueF());
}

void CodeFormViewModel::openNew()
{
    m_existing.reset();
    m_name.clear();
    m_color = defaultColor();
    m_definition.clear();
    m_saveError.reset();
    m_open = true;
    emit changed();
}

void CodeFormViewModel::openExisting(const QString& id)
{
    // An unknown id or a missing codebook leaves the form as it was, open or closed.
    const std::optional<Code> code = m_codebook ? m_codebook->code(id) : std::nullopt;
    if (!code)
        return;
    m_existing = code;
    m_name = code->name;
    m_color = colorFromHex(code->colorHex);
    m_definition = code->definition;
    m_saveError.reset();
    m_open = true;
    emit changed();
}

void CodeFormViewModel::cancel()
{
    if (!m_open)
        return;
    m_open = false;
    emit changed();
}

bool CodeFormViewModel::save()
{
    ProjectSession* session = m_codebook ? m_codebook->session() : nullptr;
    // canSave rejects invalid input, and without a session nothing can be written.
    if (!canSave() || !session)
        return false;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    try {
        if (m_existing) {
            // The code is copied as opened, so its ids and creation time are kept; only the edited
            // fields and updatedAt change.
            Code code = *m_existing;
            code.name = trimmedName(m_name);
            code.colorHex = colorToText(m_color);
            code.definition = m_definition; // as typed
            code.updatedAt = now;
            session->updateCode(code);
        } else {
            // The bundle holds one project and no reader filters codes by projectId.
            session->insertCode(Code{QUuid::createUuid(), QUuid::createUuid(), trimmedName(m_name), colorToText(m_color),
                                     m_definition, now, now});
        }
    } catch (...) {
        // The form stays open with the typed values, so the user can try again.
        m_saveError = AppAlertError::make(currentExceptionDescription(std::current_exception()));
        emit changed();
        return false;
    }
    // The codebook reloads before the form closes, so the new or changed code is already listed.
    m_codebook->reload();
    m_open = false;
    emit changed();
    return true;
}

void CodeFormViewModel::dismissSaveError()
{
    m_saveError.reset();
    emit changed();
}

} // namespace kavrin
