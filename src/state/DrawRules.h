#pragma once

#include <QString>

namespace PublicFunc {

// The rules the next question is drawn under. The practice window keeps its own, starting from
// these defaults; the rules dialog gives new ones, and each draw takes a copy that holds while it
// waits.
struct DrawRules {
    int level = 1;        // 1 初级, 2 中级, 3 高级
    int type = 2;         // 1 listening, 2 grammar, 3 reading
    int postgraduate = 0; // 1: the postgraduate-examination bank only
    int bank = 3;         // 3 all banks, 0 the practice bank, 1 free-practice material

    // The rule line the practice window shows once rules were chosen, e.g.
    // "当前:高级->阅读 [自由练习库] [限考研]"; a value outside its codes adds no piece.
    QString caption() const;

    bool operator==(const DrawRules &) const = default;
};

} // namespace PublicFunc
