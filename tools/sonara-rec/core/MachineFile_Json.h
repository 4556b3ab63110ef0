// A machine file's JSON read strictly, every problem named by its place ("endpoints[1].format: ...").
//
// Every key known and given once, each value of the type and range asked for.
#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>
#include <QString>
#include <QStringList>

#include <stdexcept>
#include <utility>
#include <vector>

namespace SonaraRec {
namespace Json {

// A problem in the file: where it is, and what is wrong there.
struct FileError : std::runtime_error {
    explicit FileError(const QString& text) : std::runtime_error(text.toStdString()) {}
};

// Throws the FileError "where: what".
[[noreturn]] void Fail(const QString& where, const QString& what);

// The place of a key of the object at `where`, and of an item of the list.
QString At(const QString& where, const QString& key);
QString At(const QString& where, int index);

// Throws a FileError at the first key given twice in one object. Qt keeps
// one of two equal keys and says nothing; text that is not JSON is left for
// Qt to describe.
void CheckDuplicateKeys(const QByteArray& json);

// An object whose keys are all known; reading a key marks it used.
class Object {
public:
    Object(const QJsonValue& value, QString where);

    const QString& Where() const { return m_where; }
    QString Path(const QString& key) const { return At(m_where, key); }
    bool Has(const QString& key) const { return m_object.contains(key); }

    QJsonValue Get(const QString& key);
    QString Text(const QString& key, const QString& fallback = {}, bool required = false);
    bool Bool(const QString& key, bool fallback);
    double Number(const QString& key, double fallback, double low, double high);
    unsigned Whole(const QString& key, unsigned fallback, unsigned low, unsigned high);
    QJsonArray Array(const QString& key);

    // Every key of the object was read: a misspelt key is an error, not a
    // silently ignored wish.
    void Done() const;

private:
    QJsonObject m_object;
    QString m_where;
    QSet<QString> m_used;
};

// The value `text` names among `choices`.
template <typename T>
T Choice(const QString& where, const QString& text, const std::vector<std::pair<const char*, T>>& choices)
{
    QStringList names;
    for (const auto& c : choices) {
        if (text == QLatin1String(c.first)) {
            return c.second;
        }
        names << QString::fromLatin1(c.first);
    }
    Fail(where, QStringLiteral("'%1' is not one of %2").arg(text, names.join(QStringLiteral(", "))));
}

} // namespace Json
} // namespace SonaraRec
