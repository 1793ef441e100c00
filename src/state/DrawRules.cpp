#include "DrawRules.h"

namespace PublicFunc {
namespace {

struct Piece {
    int value;
    const char *text;
};

// The bank pieces begin with a space and are not the words of the dialog's options.
constexpr Piece Levels[] = {{1, "初级"}, {2, "中级"}, {3, "高级"}};
constexpr Piece Types[] = {{1, "听力"}, {2, "语法"}, {3, "阅读"}};
constexpr Piece Banks[] = {{3, " [全部题库]"}, {0, " [练习题库]"}, {1, " [自由练习库]"}};

QString piece(const Piece (&pieces)[3], int value)
{
    for (const Piece &p : pieces) {
        if (p.value == value)
            return QString::fromUtf8(p.text);
    }
    return QString();
}

} // namespace

QString DrawRules::caption() const
{
    return QStringLiteral("当前:") + piece(Levels, level) + QStringLiteral("->") + piece(Types, type)
           + piece(Banks, bank) + (postgraduate == 1 ? QStringLiteral(" [限考研]") : QString());
}

} // namespace PublicFunc
