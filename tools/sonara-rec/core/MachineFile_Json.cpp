// Reads a machine file's JSON strictly: typed values in range, no unknown keys, no key given twice.
#include "MachineFile_Json.h"

#include <QJsonDocument>

#include <cmath>
#include <cstring>

namespace SonaraRec {
namespace Json {
namespace {

// Qt keeps one of two equal keys of an object and says nothing (and Qt 5
// loses the memory of the value it drops). A file that gives a key twice is
// refused instead, with the place named: the raw text is walked for the keys
// of each object before Qt reads it.
class DuplicateKeys {
public:
    // Keeps only a reference, so the bytes must outlive the walk; CheckDuplicateKeys makes and
    // uses the object within one expression.
    explicit DuplicateKeys(const QByteArray& json) : m_json(json) {}

    // Throws a FileError at the first key given twice in one object.
    void Check()
    {
        // Only Malformed is swallowed. The FileError that Fail throws for a repeated key passes
        // through to the caller. Text after the first complete value is not looked at.
        try {
            Value(QString());
        } catch (const Malformed&) {
        }
    }

private:
    // Ends the walk from any depth once the text can no longer be followed as JSON.
    struct Malformed {};
    // As deep as Qt's reader goes.
    static constexpr int kMaxDepth = 1024;

    char Peek()
    {
        // White space is consumed for good, so afterwards m_pos stands on the returned character.
        // '\0' stands for the end of the text and equals nothing that Expect is asked for.
        while (m_pos < m_json.size() &&
               (m_json[m_pos] == ' ' || m_json[m_pos] == '\t' || m_json[m_pos] == '\n' || m_json[m_pos] == '\r')) {
            ++m_pos;
        }
        return m_pos < m_json.size() ? m_json[m_pos] : '\0';
    }

    void Expect(char c)
    {
        if (Peek() != c) {
            throw Malformed{};
        }
        ++m_pos;
    }

    void Value(const QString& where)
    {
        // Bounds the recursion through ObjectAt and ArrayAt, which the file's nesting would
        // otherwise drive. A throw leaves the count raised, but also ends the walk.
        if (++m_depth > kMaxDepth) {
            throw Malformed{};
        }
        switch (Peek()) {
        case '{':
            ObjectAt(where);
            break;
        case '[':
            ArrayAt(where);
            break;
        case '"':
            String();
            break;
        default:
            Scalar();
            break;
        }
        --m_depth;
    }

    void ObjectAt(const QString& where)
    {
        Expect('{');
        if (Peek() == '}') {
            ++m_pos;
            return;
        }
        // One set per object: {"a": {"a": 1}} passes, while {"a": 1, "a": 2} fails at the second
        // key.
        QSet<QString> keys;
        for (;;) {
            const QString key = Key();
            if (keys.contains(key)) {
                Fail(where, QStringLiteral("'%1' is given twice").arg(key));
            }
            keys.insert(key);
            Expect(':');
            Value(At(where, key));
            // After a comma the loop demands another key, so {"a": 1,} ends as Malformed.
            if (Peek() == ',') {
                ++m_pos;
                continue;
            }
            Expect('}');
            return;
        }
    }

    void ArrayAt(const QString& where)
    {
        Expect('[');
        if (Peek() == ']') {
            ++m_pos;
            return;
        }
        for (int index = 0;; ++index) {
            Value(At(where, index));
            if (Peek() == ',') {
                ++m_pos;
                continue;
            }
            Expect(']');
            return;
        }
    }

    // The raw text of a string, quotes included.
    QByteArray String()
    {
        // Callers have already used Peek, so this is the opening quote and not white space before
        // it.
        const int start = m_pos;
        Expect('"');
        while (m_pos < m_json.size() && m_json[m_pos] != '"') {
            // A backslash takes the next character with it, so an escaped quote does not end the
            // string. The step may pass the end of the text; Expect then sees '\0' and throws.
            m_pos += m_json[m_pos] == '\\' ? 2 : 1;
        }
        Expect('"');
        return m_json.mid(start, m_pos - start);
    }

    // A key with its escapes resolved, as Qt resolves them.
    QString Key()
    {
        if (Peek() != '"') {
            Expect('"');
        }
        const QByteArray raw = String();
        const QJsonDocument key = QJsonDocument::fromJson("[" + raw + "]");
        if (!key.isArray()) {
            throw Malformed{};
        }
        return key.array().at(0).toString();
    }

    // A number, true, false or null.
    void Scalar()
    {
        const int start = m_pos;
        // strchr also finds the zero that ends its list, so a NUL byte stops the loop too. The
        // word itself is not checked: nul passes here.
        while (m_pos < m_json.size() && std::strchr(",]} \t\r\n", m_json[m_pos]) == nullptr) {
            ++m_pos;
        }
        if (m_pos == start) {
            throw Malformed{};
        }
    }

    const QByteArray& m_json;
    int m_pos = 0;
    int m_depth = 0;
};

} // namespace

[[noreturn]] void Fail(const QString& where, const QString& what)
{
    // The place is empty for the file's outermost object, and the message then has no prefix.
    throw FileError(where.isEmpty() ? what : where + QStringLiteral(": ") + what);
}

// At("", "endpoints") is "endpoints", with index 1 "endpoints[1]", and with the key "format" after
// that "endpoints[1].format".
QString At(const QString& where, const QString& key) { return where.isEmpty() ? key : where + QLatin1Char('.') + key; }

QString At(const QString& where, int index) { return where + QStringLiteral("[%1]").arg(index); }

void CheckDuplicateKeys(const QByteArray& json) { DuplicateKeys(json).Check(); }

Object::Object(const QJsonValue& value, QString where) : m_where(std::move(where))
{
    if (!value.isObject()) {
        Fail(m_where, QStringLiteral("expected an object"));
    }
    m_object = value.toObject();
}

QJsonValue Object::Get(const QString& key)
{
    // Marked even when the key is absent. Has does not mark, so a key that is only tested with Has
    // is still unknown to Done.
    m_used.insert(key);
    return m_object.value(key);
}

QString Object::Text(const QString& key, const QString& fallback, bool required)
{
    const QJsonValue v = Get(key);
    // Undefined means the key is absent. A key given as null is not undefined and fails the type
    // check below, here and in the other typed readers.
    if (v.isUndefined()) {
        if (required) {
            Fail(m_where, QStringLiteral("'%1' is missing").arg(key));
        }
        return fallback;
    }
    if (!v.isString()) {
        Fail(Path(key), QStringLiteral("expected a text"));
    }
    return v.toString();
}

bool Object::Bool(const QString& key, bool fallback)
{
    const QJsonValue v = Get(key);
    if (v.isUndefined()) {
        return fallback;
    }
    if (!v.isBool()) {
        Fail(Path(key), QStringLiteral("expected true or false"));
    }
    return v.toBool();
}

double Object::Number(const QString& key, double fallback, double low, double high)
{
    const QJsonValue v = Get(key);
    if (v.isUndefined()) {
        return fallback;
    }
    if (!v.isDouble()) {
        Fail(Path(key), QStringLiteral("expected a number"));
    }
    const double d = v.toDouble();
    if (!(d >= low && d <= high)) {
        Fail(Path(key), QStringLiteral("%1 is out of range (%2 to %3)").arg(d).arg(low).arg(high));
    }
    return d;
}

unsigned Object::Whole(const QString& key, unsigned fallback, unsigned low, unsigned high)
{
    const QJsonValue v = Get(key);
    if (v.isUndefined()) {
        return fallback;
    }
    // 1e3 passes as 1000 and 3.5 is refused. The range is checked while the value is still a
    // double, because converting one that does not fit into unsigned is undefined.
    const double d = v.toDouble(-1.0);
    if (!v.isDouble() || d != std::floor(d)) {
        Fail(Path(key), QStringLiteral("expected a whole number"));
    }
    if (d < low || d > high) {
        Fail(Path(key), QStringLiteral("%1 is out of range (%2 to %3)").arg(d).arg(low).arg(high));
    }
    return static_cast<unsigned>(d);
}

QJsonArray Object::Array(const QString& key)
{
    const QJsonValue v = Get(key);
    if (v.isUndefined()) {
        // A missing list and an empty one look the same to the caller.
        return {};
    }
    if (!v.isArray()) {
        Fail(Path(key), QStringLiteral("expected a list"));
    }
    return v.toArray();
}

void Object::Done() const
{
    // Call this after the last read: a key not yet fetched through Get counts as unknown.
    for (const QString& key : m_object.keys()) {
        if (!m_used.contains(key)) {
            Fail(m_where, QStringLiteral("unknown key '%1'").arg(key));
        }
    }
}

} // namespace Json
} // namespace SonaraRec
