#pragma once

#include <QByteArray>
#include <QFileSystemWatcher>
#include <QHash>
#include <QObject>
#include <QSettings>
#include <QString>
#include <cstdint>
#include <optional>
#include <variant>

namespace orvanta::core {

// User defaults: values of five kinds, kept apart (a value stored as one kind
// reads as none through another). changed(key) follows every change of a
// stored value, whoever made it.
class Defaults : public QObject {
  Q_OBJECT

 public:
  using Value = std::variant<bool, std::int64_t, double, QString, QByteArray>;

  [[nodiscard]] std::optional<bool> boolValue(const QString& key) const;
  [[nodiscard]] std::optional<std::int64_t> intValue(const QString& key) const;
  [[nodiscard]] std::optional<double> doubleValue(const QString& key) const;
  [[nodiscard]] std::optional<QString> textValue(const QString& key) const;
  [[nodiscard]] std::optional<QByteArray> bytesValue(const QString& key) const;
  [[nodiscard]] std::optional<Value> value(const QString& key) const {
    return read(key);
  }

  void setBool(const QString& key, bool value) { store(key, Value(value)); }
  void setInt(const QString& key, std::int64_t value) {
    store(key, Value(value));
  }
  void setDouble(const QString& key, double value) { store(key, Value(value)); }
  void setText(const QString& key, const QString& value) {
    store(key, Value(value));
  }
  void setBytes(const QString& key, const QByteArray& value) {
    store(key, Value(value));
  }
  void remove(const QString& key) { store(key, std::nullopt); }

 signals:
  void changed(const QString& key);

 protected:
  using QObject::QObject;

  [[nodiscard]] virtual std::optional<Value> read(const QString& key) const = 0;
  virtual void write(const QString& key, const std::optional<Value>& value) = 0;

 private:
  void store(const QString& key, const std::optional<Value>& value);
};

// Defaults held in memory, for tests.
class MemoryDefaults : public Defaults {
  Q_OBJECT

 public:
  explicit MemoryDefaults(QObject* parent = nullptr) : Defaults(parent) {}

 protected:
  [[nodiscard]] std::optional<Value> read(const QString& key) const override;
  void write(const QString& key, const std::optional<Value>& value) override;

 private:
  QHash<QString, Value> values_;
};

// Defaults in an INI file shared by every process of the app: each write is
// synced at once, and writes of other processes are seen through a file
// watcher. Text is stored as it is; the other kinds carry a tag.
class SettingsDefaults : public Defaults {
  Q_OBJECT

 public:
  // `path` is normally standardPath().
  explicit SettingsDefaults(const QString& path, QObject* parent = nullptr);

  // $XDG_CONFIG_HOME/Orvanta/Orvanta.conf, from the process environment.
  [[nodiscard]] static QString standardPath();

 protected:
  [[nodiscard]] std::optional<Value> read(const QString& key) const override;
  void write(const QString& key, const std::optional<Value>& value) override;

 private:
  void fileChanged();
  void watch();
  [[nodiscard]] QHash<QString, Value> readAll() const;

  QString path_;
  mutable QSettings settings_;
  QFileSystemWatcher watcher_;
  QHash<QString, Value> known_;  // as last seen, to tell what others changed
};

}  // namespace orvanta::core
