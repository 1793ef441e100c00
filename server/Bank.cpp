/*
 * Turns a JSON bank file into a Bank, stopping at the first fault, which it reports as text.
 * loadBank takes the allowance and accounts as they come, then builds one question at a time and
 * appends it only after checkQuestion and a set of the ids already used let it through. A missing
 * key or a value of the wrong type reads as zero, false or empty, so checkQuestion is what stops a
 * question without a usable id, type or level.
 */
#include "Bank.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace {

// Reading past the end of a JSON array gives an undefined value, which counts as 0: [5, 7] becomes
// 5, 7, 0.
std::array<int, 3> allowance(const QJsonValue &value)
{
    const QJsonArray counts = value.toArray();
    return {counts.at(0).toInt(), counts.at(1).toInt(), counts.at(2).toInt()};
}

// Gives the first broken rule as text; an empty string means the question passed.
QString checkQuestion(const BankQuestion &q)
{
    if (q.id <= 0)
        return QStringLiteral("an id must be a number above 0");
    if (q.type < 1 || q.type > 3 || q.level < 1 || q.level > 3)
        return QStringLiteral("type and level run from 1 to 3");
    if (q.free != q.subQuestions.isEmpty())
        return QStringLiteral("free-practice items have no sub-questions, the others have some");
    if (q.subQuestions.size() > 8)
        return QStringLiteral("at most eight sub-questions");
    // The length is tested first, so at(0) is never reached on an empty answer.
    for (const BankSubQuestion &sub : q.subQuestions) {
        // Some banks write the letter in lower case; the client reads either.
        if (sub.answer.size() != 1 || !QStringLiteral("ABCDabcd").contains(sub.answer.at(0)))
            return QStringLiteral("the answer is a letter from A to D");
    }
    return {};
}

} // namespace

// The bank is filled while reading: after false it may already hold the accounts and the questions
// before the faulty one.
bool loadBank(const QString &path, Bank *bank, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1").arg(path);
        return false;
    }
    QJsonParseError parseError;
    // After a parse error the document is null and gives an empty object, so root can be taken
    // before the error is looked at.
    const QJsonObject root = QJsonDocument::fromJson(file.readAll(), &parseError).object();
    if (parseError.error != QJsonParseError::NoError) {
        *error = QStringLiteral("%1: %2").arg(path, parseError.errorString());
        return false;
    }

    bank->newUserAllowance = allowance(root.value(QLatin1String("newUserAllowance")));
    for (const QJsonValue &value : root.value(QLatin1String("accounts")).toArray()) {
        const QJsonObject a = value.toObject();
        bank->accounts.append(
            {a.value(QLatin1String("name")).toString(), a.value(QLatin1String("password")).toString(),
             a.value(QLatin1String("score")).toInt(), allowance(a.value(QLatin1String("allowance")))});
    }

    QSet<qint64> ids;
    for (const QJsonValue &value : root.value(QLatin1String("questions")).toArray()) {
        const QJsonObject o = value.toObject();
        BankQuestion q;
        q.id = o.value(QLatin1String("id")).toInteger();
        q.type = o.value(QLatin1String("type")).toInt();
        q.level = o.value(QLatin1String("level")).toInt();
        q.free = o.value(QLatin1String("free")).toBool();
        q.kaoyan = o.value(QLatin1String("kaoyan")).toBool();
        q.provider = o.value(QLatin1String("provider")).toString();
        q.picture = o.value(QLatin1String("picture")).toString();
        q.audio = o.value(QLatin1String("audio")).toString();
        q.explanation = o.value(QLatin1String("explanation")).toString();
        // Options missing from the file become empty strings and those past the fourth are
        // ignored; neither is a fault.
        for (const QJsonValue &subValue : o.value(QLatin1String("sub")).toArray()) {
            const QJsonObject s = subValue.toObject();
            const QJsonArray options = s.value(QLatin1String("options")).toArray();
            q.subQuestions.append({s.value(QLatin1String("title")).toString(),
                                   s.value(QLatin1String("text")).toString(),
                                   {options.at(0).toString(), options.at(1).toString(),
                                    options.at(2).toString(), options.at(3).toString()},
                                   s.value(QLatin1String("score")).toInt(),
                                   s.value(QLatin1String("answer")).toString()});
        }
        // The id is inserted only after both checks, so a question never collides with itself.
        QString fault = checkQuestion(q);
        if (fault.isEmpty() && ids.contains(q.id))
            fault = QStringLiteral("the id is used twice");
        if (!fault.isEmpty()) {
            *error = QStringLiteral("%1: question %2: %3").arg(path).arg(q.id).arg(fault);
            return false;
        }
        ids.insert(q.id);
        bank->questions.append(q);
    }
    return true;
}
