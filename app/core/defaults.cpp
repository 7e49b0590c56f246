/*
 * Stores typed values under text keys, in memory or in an INI file. Setters go through store(),
 * which compares the new value with what read() gives, calls write() only on a difference and then
 * emits changed(). For the INI file, encode() turns a value into text, tagged where needed, or
 * bytes, and decode() reverses it. known_ holds the file's values as last seen: write() keeps it
 * current and fileChanged() compares the file with it, so that a store's own writes are not
 * signalled twice.
 */
#include "core/defaults.h"

#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QSet>
#include <QStringList>
#include <QtDebug>
#include <cstring>
#include <utility>

#include "core/paths.h"

namespace orvanta::core {
namespace {

// Tags of the kinds that INI text cannot tell apart; a text that begins with
// one of them is itself tagged as text.
const QString kBoolTag = QStringLiteral("bool:");
const QString kIntTag = QStringLiteral("int:");
const QString kDoubleTag = QStringLiteral("double:");
const QString kTextTag = QStringLiteral("text:");

QVariant encode(const Defaults::Value& value) {
  struct Encoder {
    QVariant operator()(bool b) const {
      return kBoolTag + (b ? QStringLiteral("true") : QStringLiteral("false"));
    }
    QVariant operator()(std::int64_t i) const {
      return kIntTag + QString::number(i);
    }
    QVariant operator()(double d) const {
      // The shortest form that reads back as the same number: 0.1 is stored as "double:0.1" and
      // 3.0 as "double:3", where the tag alone tells it from an integer.
      return kDoubleTag +
             QString::number(d, 'g', QLocale::FloatingPointShortest);
    }
    QVariant operator()(const QString& text) const {
      // The text "int:5" is stored as "text:int:5" and "text:x" as "text:text:x"; decode() takes
      // one tag off, which gives back the original. Without this, the first would read as the
      // number 5.
      for (const QString* tag : {&kBoolTag, &kIntTag, &kDoubleTag, &kTextTag}) {
        if (text.startsWith(*tag)) return kTextTag + text;
      }
      return text;
    }
    QVariant operator()(const QByteArray& bytes) const { return bytes; }
  };
  return std::visit(Encoder{}, value);
}

// Anything the file holds that is none of our forms reads as no value.
std::optional<Defaults::Value> decode(const QVariant& stored) {
  if (!stored.isValid()) return std::nullopt;
  if (stored.typeId() == QMetaType::QByteArray) {
    return Defaults::Value(stored.toByteArray());
  }
  // QSettings reads an INI value with unquoted commas as a string list, which ends here as no
  // value.
  if (stored.typeId() != QMetaType::QString) return std::nullopt;
  const QString text = stored.toString();
  if (text.startsWith(kTextTag)) {
    return Defaults::Value(text.mid(kTextTag.size()));
  }
  if (text.startsWith(kBoolTag)) {
    const QStringView word = QStringView(text).mid(kBoolTag.size());
    if (word == u"true") return Defaults::Value(true);
    if (word == u"false") return Defaults::Value(false);
    return std::nullopt;
  }
  if (text.startsWith(kIntTag)) {
    bool ok = false;
    // A number that does not fit 64 bits, or text that is no number, fails the conversion, and the
    // entry reads as absent.
    const qlonglong i = QStringView(text).mid(kIntTag.size()).toLongLong(&ok);
    if (!ok) return std::nullopt;
    return Defaults::Value(static_cast<std::int64_t>(i));
  }
  if (text.startsWith(kDoubleTag)) {
    bool ok = false;
    const double d = QStringView(text).mid(kDoubleTag.size()).toDouble(&ok);
    if (!ok) return std::nullopt;
    return Defaults::Value(d);
  }
  return Defaults::Value(text);
}

template <typename T>
std::optional<T> as(const std::optional<Defaults::Value>& value) {
  if (!value) return std::nullopt;
  if (const T* typed = std::get_if<T>(&*value)) return *typed;
  return std::nullopt;
}

// Values of different kinds differ; doubles compare by their bits, so a NaN
// stored again is no change.
bool same(const Defaults::Value& a, const Defaults::Value& b) {
  if (a.index() != b.index()) return false;
  if (const double* x = std::get_if<double>(&a)) {
    // std::get cannot throw here, as both indexes were found equal. Compared by bits, 0.0 and -0.0
    // count as different.
    const double y = std::get<double>(b);
    return std::memcmp(x, &y, sizeof y) == 0;
  }
  return a == b;
}

bool same(const std::optional<Defaults::Value>& a,
          const std::optional<Defaults::Value>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || same(*a, *b);
}

}  // namespace

std::optional<bool> Defaults::boolValue(const QString& key) const {
  return as<bool>(read(key));
}
std::optional<std::int64_t> Defaults::intValue(const QString& key) const {
  return as<std::int64_t>(read(key));
}
std::optional<double> Defaults::doubleValue(const QString& key) const {
  return as<double>(read(key));
}
std::optional<QString> Defaults::textValue(const QString& key) const {
  return as<QString>(read(key));
}
std::optional<QByteArray> Defaults::bytesValue(const QString& key) const {
  return as<QByteArray>(read(key));
}

// A removal comes in as an empty `value`, and read() gives the same for an absent key, so removing
// what is not there ends at the comparison. The signal follows the write, so a slot that reads the
// key gets the new value.
void Defaults::store(const QString& key, const std::optional<Value>& value) {
  if (same(read(key), value)) return;
  write(key, value);
  emit changed(key);
}

std::optional<Defaults::Value> MemoryDefaults::read(const QString& key) const {
  const auto it = values_.constFind(key);
  if (it == values_.constEnd()) return std::nullopt;
  return *it;
}

void MemoryDefaults::write(const QString& key,
                           const std::optional<Value>& value) {
  if (value) {
    values_.insert(key, *value);
  } else {
    values_.remove(key);
  }
}

SettingsDefaults::SettingsDefaults(const QString& path, QObject* parent)
    : Defaults(parent), path_(path), settings_(path, QSettings::IniFormat) {
  // The folder has to exist before watch() runs, because QFileSystemWatcher cannot watch a path
  // that does not. known_ is filled before any notice can arrive, so values already in the file
  // are not signalled as changes.
  QDir().mkpath(QFileInfo(path_).absolutePath());
  known_ = readAll();
  connect(&watcher_, &QFileSystemWatcher::fileChanged, this,
          &SettingsDefaults::fileChanged);
  connect(&watcher_, &QFileSystemWatcher::directoryChanged, this,
          &SettingsDefaults::fileChanged);
  watch();
}

QString SettingsDefaults::standardPath() {
  return configDir(QProcessEnvironment::systemEnvironment()) +
         QStringLiteral("/Orvanta.conf");
}

std::optional<Defaults::Value> SettingsDefaults::read(
    const QString& key) const {
  return decode(settings_.value(key));
}

void SettingsDefaults::write(const QString& key,
                             const std::optional<Value>& value) {
  if (value) {
    settings_.setValue(key, encode(*value));
    // Recorded so that the watcher's notice of this write finds no difference. Other keys are left
    // alone: if sync() below brings in another process's value, fileChanged() still sees it as
    // new.
    known_.insert(key, *value);
  } else {
    settings_.remove(key);
    known_.remove(key);
  }
  settings_.sync();
  // A format error of the file read before stays in status(); only access
  // errors mean the write was lost.
  if (settings_.status() == QSettings::AccessError) {
    qWarning().noquote() << "could not write" << path_;
  }
}

QHash<QString, Defaults::Value> SettingsDefaults::readAll() const {
  QHash<QString, Value> values;
  for (const QString& key : settings_.allKeys()) {
    if (key.isEmpty()) continue;  // only a damaged file has one
    if (auto value = decode(settings_.value(key))) values.insert(key, *value);
  }
  return values;
}

// The file is replaced on every write, so the watch on it ends each time; the
// folder's watch sees the new file arrive.
void SettingsDefaults::watch() {
  const QString folder = QFileInfo(path_).absolutePath();
  if (!watcher_.directories().contains(folder)) watcher_.addPath(folder);
  if (QFileInfo::exists(path_) && !watcher_.files().contains(path_)) {
    watcher_.addPath(path_);
  }
}

void SettingsDefaults::fileChanged() {
  // The watch is renewed before reading, so a write that lands after the read raises another
  // notice.
  watch();
  settings_.sync();
  QHash<QString, Value> now = readAll();
  QStringList changed_keys;
  for (auto it = now.constBegin(); it != now.constEnd(); ++it) {
    const auto before = known_.constFind(it.key());
    if (before == known_.constEnd() || !same(*before, *it)) {
      changed_keys << it.key();
    }
  }
  for (auto it = known_.constBegin(); it != known_.constEnd(); ++it) {
    if (!now.contains(it.key())) changed_keys << it.key();
  }
  // Replaced before the signals, so a slot that stores a value updates the new snapshot and is not
  // overwritten by it. Sorting gives the signals a fixed order, which QHash iteration does not.
  known_ = std::move(now);
  changed_keys.sort();
  for (const QString& key : changed_keys) emit changed(key);
}

}  // namespace orvanta::core
