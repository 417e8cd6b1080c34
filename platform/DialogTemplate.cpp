// Dialog templates and the string table, read from the program's compiled-in resources.
#include "platform/DialogTemplate.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace platform {
namespace {

// Turns dialog descriptions stored as JSON resources into CDialogTemplate values and looks up
// numbered strings in a JSON table. A template is handled in two passes: the fault checks run over
// the whole document first, and the readers then convert it without checking again. A fault
// travels as a message, where empty text means no fault, and ends in nullopt for the caller.
// Nothing is shared between calls except the string table, which is kept after its first use.
const char* const kKinds[] = {"label", "button",   "defbutton", "checkbox", "toggle",
                              "edit",  "listview", "listbox",   "groupbox", "icon"};

// A rectangle or size: an array of that many whole numbers, none negative.
bool IsSize(const QJsonValue& value, qsizetype nCount) {
    const QJsonArray array = value.toArray();
    if (!value.isArray() || array.size() != nCount)
        return false;
    // toInt() gives 0 for a fraction or a number too large for int, so 7.5 is compared with 0 and
    // refused, while a real 0 passes.
    return std::all_of(array.begin(), array.end(), [](const QJsonValue& number) {
        return number.isDouble() && number.toDouble() >= 0 &&
               number.toDouble() == static_cast<double>(number.toInt());
    });
}

// Why the control cannot be built, or empty when it can.
std::string ControlFault(const QJsonValue& value) {
    if (!value.isObject())
        return "a control is not an object";
    const QJsonObject object = value.toObject();
    const std::string strKind = object.value("kind").toString().toStdString();
    if (std::find(std::begin(kKinds), std::end(kKinds), strKind) == std::end(kKinds))
        return "a control has no known kind: \"" + strKind + "\"";
    if (!IsSize(object.value("rect"), 4))
        return "control " + std::to_string(object.value("id").toInt(-1)) +
               " has no rectangle of four numbers";
    // The number must be written as a JSON string, since toString() gives empty text for a bare
    // number. CDialogWindow::MakeControl passes this text to std::stoi, which throws on text that
    // is not a number.
    if (strKind == "icon" && object.value("text").toString().toInt() <= 0)
        return "an icon control names no icon number";
    return {};
}

// Returns the first fault found. Only the size and the controls are checked; a missing id,
// caption, font or style list falls back to a default when read.
std::string TemplateFault(const QJsonObject& root) {
    if (!IsSize(root.value("size"), 2))
        return "the template has no size of two numbers";
    if (!root.value("controls").isArray())
        return "the template has no list of controls";
    for (const auto& control : root.value("controls").toArray()) {
        if (std::string strFault = ControlFault(control); !strFault.empty())
            return strFault;
    }
    return {};
}

// A missing or non-array value reads as an empty array and so gives no styles.
std::vector<std::string> ReadStyles(const QJsonValue& value) {
    std::vector<std::string> styles;
    for (const auto& style : value.toArray())
        styles.push_back(style.toString().toStdString());
    return styles;
}

// Call only after ControlFault has passed the object: rect.at() needs all four elements to exist.
// An id of -1, also the default, keeps the control out of the window's lookup by number.
CControlTemplate ReadControl(const QJsonObject& object) {
    CControlTemplate control;
    control.nId = object.value("id").toInt(-1);
    control.strKind = object.value("kind").toString().toStdString();
    control.strText = object.value("text").toString().toStdString();
    control.styles = ReadStyles(object.value("styles"));
    const QJsonArray rect = object.value("rect").toArray();
    control.x = rect.at(0).toInt();
    control.y = rect.at(1).toInt();
    control.cx = rect.at(2).toInt();
    control.cy = rect.at(3).toInt();
    return control;
}

// A resource that cannot be opened and an empty one look the same to the caller.
QByteArray ReadResource(const QString& strPath) {
    QFile file(strPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace

bool CControlTemplate::HasStyle(const std::string& strStyle) const {
    return std::find(styles.begin(), styles.end(), strStyle) != styles.end();
}

bool CDialogTemplate::HasStyle(const std::string& strStyle) const {
    return std::find(styles.begin(), styles.end(), strStyle) != styles.end();
}

std::optional<CDialogTemplate> ParseDialogTemplate(const std::string& strJson,
                                                   std::string* pstrError) {
    QJsonParseError parseError{};
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromStdString(strJson), &parseError);
    // A syntax error leaves a null document, so this test catches it as well as valid JSON whose
    // top level is an array.
    if (!document.isObject()) {
        if (pstrError != nullptr)
            *pstrError = parseError.errorString().toStdString();
        return std::nullopt;
    }
    const QJsonObject root = document.object();
    if (std::string strFault = TemplateFault(root); !strFault.empty()) {
        if (pstrError != nullptr)
            *pstrError = std::move(strFault);
        return std::nullopt;
    }
    CDialogTemplate dialog;
    dialog.nId = root.value("id").toInt();
    dialog.strCaption = root.value("caption").toString().toStdString();
    const QJsonArray size = root.value("size").toArray();
    dialog.cx = size.at(0).toInt();
    dialog.cy = size.at(1).toInt();
    const QJsonObject font = root.value("font").toObject();
    dialog.strFontFace = font.value("face").toString().toStdString();
    dialog.nFontPoints = font.value("points").toInt(9);
    dialog.styles = ReadStyles(root.value("styles"));
    // The order of the file is kept because CDialogWindow takes its tab order and label pairing
    // from it.
    for (const auto& control : root.value("controls").toArray())
        dialog.controls.push_back(ReadControl(control.toObject()));
    return dialog;
}

std::optional<CDialogTemplate> LoadDialogTemplate(int nTemplateId) {
    const QByteArray json = ReadResource(QStringLiteral(":/res/dialogs/%1.json").arg(nTemplateId));
    // A missing template returns quietly; the warning below is for one that exists but is refused.
    if (json.isEmpty())
        return std::nullopt;
    std::string strError;
    std::optional<CDialogTemplate> dlgTemplate = ParseDialogTemplate(json.toStdString(), &strError);
    // A template under another number is someone else's dialog.
    if (dlgTemplate && dlgTemplate->nId != nTemplateId) {
        // A template without an id reads as 0, so it is refused here under any other number.
        strError = "it is template " + std::to_string(dlgTemplate->nId);
        dlgTemplate.reset();
    }
    if (!dlgTemplate)
        qWarning("dialog template %d cannot be used: %s", nTemplateId, strError.c_str());
    return dlgTemplate;
}

// Keys are decimal text, so 57 is looked up as "57". An unknown number or a value that is not a
// string gives empty text, and so does every lookup if the table could not be read.
std::string LoadResourceString(int nStringId) {
    // The table is compiled in and never changes during a run: it is read once.
    static const QJsonObject table =
        QJsonDocument::fromJson(ReadResource(QStringLiteral(":/res/strings.json"))).object();
    return table.value(QString::number(nStringId)).toString().toStdString();
}

} // namespace platform
