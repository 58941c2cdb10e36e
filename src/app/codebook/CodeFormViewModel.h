#pragma once
// The code form: a new code, or one code's name, colour and definition edited. Saves through
// the codebook's session and asks the codebook to reload.

#include "AppAlertError.h"
#include "CodebookViewModel.h"

#include <kavrin/model/Records.h>

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace kavrin {

class CodeFormViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(kavrin::CodebookViewModel* codebook READ codebook WRITE setCodebook NOTIFY codebookChanged)
    Q_PROPERTY(bool isOpen READ isOpen NOTIFY changed)
    Q_PROPERTY(bool isEditing READ isEditing NOTIFY changed)
    Q_PROPERTY(QString editingId READ editingId NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)
    Q_PROPERTY(QString colorText READ colorText NOTIFY changed)
    Q_PROPERTY(QString definition READ definition WRITE setDefinition NOTIFY changed)
    Q_PROPERTY(bool canSave READ canSave NOTIFY changed)
    Q_PROPERTY(bool hasSaveError READ hasSaveError NOTIFY changed)
    Q_PROPERTY(QString saveErrorMessage READ saveErrorMessage NOTIFY changed)

public:
    using QObject::QObject;

    // GNOME's standard blue (libadwaita's default accent, #3584E4): the form's colour for a
    // new code.
    static QColor defaultColor() { return QColor(0x35, 0x84, 0xE4); }

    CodebookViewModel* codebook() const { return m_codebook; }
    void setCodebook(CodebookViewModel* codebook);

    bool isOpen() const { return m_open; }
    bool isEditing() const { return m_existing.has_value(); }
    QString editingId() const;
    QString title() const { return isEditing() ? QStringLiteral("Edit Code") : QStringLiteral("New Code"); }
    QString name() const { return m_name; }
    void setName(const QString& name);
    QColor color() const { return m_color; }
    void setColor(const QColor& color);
    QString colorText() const { return colorToText(m_color); }
    QString definition() const { return m_definition; }
    void setDefinition(const QString& definition);
    bool canSave() const { return !trimmedName(m_name).isEmpty(); }
    bool hasSaveError() const { return m_saveError.has_value(); }
    QString saveErrorMessage() const { return m_saveError ? m_saveError->message : QString(); }

    // The name as saved: trimmed and on one line (oneLineCodeName).
    static QString trimmedName(const QString& name);
    // "#RRGGBB": each channel of the colour in device RGB times 255, rounded half away from zero.
    static QString colorToText(double red, double green, double blue);
    static QString colorToText(const QColor& color);

    Q_INVOKABLE void openNew();
    // Opens the form for the codebook's code with this id (replacing any open form).
    Q_INVOKABLE void openExisting(const QString& id);
    Q_INVOKABLE void cancel();
    // Stores the code; on success the codebook reloads and the form closes, on failure the
    // form stays open with the values typed and the error shown.
    Q_INVOKABLE bool save();
    Q_INVOKABLE void dismissSaveError();

signals:
    void codebookChanged();
    void changed();

private:
    QPointer<CodebookViewModel> m_codebook;
    bool m_open = false;
    std::optional<Code> m_existing;
    QString m_name;
    QColor m_color = defaultColor();
    QString m_definition;
    std::optional<AppAlertError> m_saveError;
};

} // namespace kavrin
