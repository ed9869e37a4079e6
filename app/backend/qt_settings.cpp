/*
 * Keeps the program's settings in one QSettings object and writes or deletes the desktop entry
 * that starts the program at logon. A save runs openForWriting, the write calls and then
 * finishWriting, because written values may stay in memory until a sync. Setting autostart passes
 * the program path through execValue first, so a path it refuses leaves an existing entry alone.
 */
#include "app/backend/qt_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>

#include "platform/fs.h"

namespace zapaslon::app {

QtSettingsBackend::QtSettingsBackend(std::string programPath) : programPath_(std::move(programPath)) {}
// Defined here, where QSettings is a complete type; the header just declares it, and the
// unique_ptr cannot delete an incomplete type.
QtSettingsBackend::~QtSettingsBackend() = default;

QSettings& QtSettingsBackend::settings() {
  if (!settings_)
    settings_ = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Vesk"),
                                            QStringLiteral("Zapaslon"));
  return *settings_;
}

bool QtSettingsBackend::openExisting() {
  QSettings& s = settings();
  // Picks up changes other processes made to the file before the status and the keys are examined.
  s.sync();
  // No file (first start) or one that cannot be read counts as no settings.
  if (s.status() == QSettings::AccessError) return false;
  return !s.allKeys().isEmpty();
}

std::optional<int64_t> QtSettingsBackend::readInteger(std::string_view name) {
  QVariant v = settings().value(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
  if (!v.isValid()) return std::nullopt;
  bool ok = false;
  // Going through text accepts a stored number and a string alike: " 42 " gives 42, while "4.5" or
  // a word gives nullopt.
  qlonglong n = v.toString().trimmed().toLongLong(&ok);
  if (!ok) return std::nullopt;
  return static_cast<int64_t>(n);
}

bool QtSettingsBackend::openForWriting() {
  QSettings& s = settings();
  if (!s.isWritable()) return false;
  // The folder of the settings file must exist for the file to be written.
  QFileInfo info(s.fileName());
  return QDir().mkpath(info.absolutePath());
}

void QtSettingsBackend::writeInteger(std::string_view name, int32_t value) {
  settings().setValue(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())), value);
}

std::optional<std::string> QtSettingsBackend::readText(std::string_view name) {
  QVariant v = settings().value(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
  // An absent name gives nullopt, while a stored empty text gives an empty string.
  if (!v.isValid()) return std::nullopt;
  // A list (a value with a comma that a hand edit left unquoted) reads as
  // the text it was written as.
  if (v.typeId() == QMetaType::QStringList) return v.toStringList().join(QLatin1Char(',')).toStdString();
  return v.toString().toStdString();
}

void QtSettingsBackend::writeText(std::string_view name, const std::string& value) {
  settings().setValue(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())),
                      QString::fromStdString(value));
}

void QtSettingsBackend::finishWriting() { settings().sync(); }

std::string QtSettingsBackend::autostartFile() {
  QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  return (config + QStringLiteral("/autostart/Zapaslon.desktop")).toStdString();
}

std::optional<std::string> QtSettingsBackend::execValue(std::string_view programPath) {
  // The empty test comes first, since programPath[0] needs a character.
  if (programPath.empty() || programPath[0] != '/') return std::nullopt;
  if (programPath.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
  // Inside double quotes, '"', '`', '$' and '\' take a backslash; then the
  // string escape of the file doubles every backslash, and '%' (a field
  // code) is written "%%".
  std::string quoted = "\"";
  // For /opt/a$b this pass gives "/opt/a\$b" and the next one "/opt/a\\$b"; 50% in a name becomes
  // 50%%. Running the passes in reverse would leave a single backslash before the dollar sign.
  for (char c : programPath) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  std::string out;
  for (char c : quoted) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '%')
      out += "%%";
    else
      out.push_back(c);
  }
  return out;
}

void QtSettingsBackend::setAutoRun() {
  auto exec = execValue(programPath_);
  if (!exec) return;
  const QString path = QString::fromStdString(autostartFile());
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) return;
  // QSaveFile writes to a temporary file that commit() puts in place, so a failed write does not
  // leave half an entry.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return;
  std::string text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Zapaslon\n"
      "Exec=" + *exec + "\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  file.write(text.data(), static_cast<qint64>(text.size()));
  file.commit();
}

void QtSettingsBackend::removeAutoRun() { QFile::remove(QString::fromStdString(autostartFile())); }

std::string programPathForAutostart() {
  std::string dir = platform::executableDirectory();
  for (const std::string& candidate : {dir + "/zapaslon", dir + "/../app/zapaslon"}) {
    QFileInfo info(QString::fromStdString(candidate));
    // canonicalFilePath resolves links and the .. part: from /b/cli the second candidate becomes
    // /b/app/zapaslon.
    if (info.isFile() && info.isExecutable()) return info.canonicalFilePath().toStdString();
  }
  return dir + "/zapaslon";
}

}  // namespace zapaslon::app
