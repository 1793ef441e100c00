// ParseReply on replies of 100,000 to 400,000 pieces, next to merely splitting the same text
// at "<br>". Linear parsing keeps the ratio of the times to the ratio of the sizes.

#include "state/AppState.h"
#include "state/ParseReply.h"

#include <QElapsedTimer>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <iostream>
#include <vector>

namespace {

// Four kinds of piece take turns after the leading "ok": an id, an option with spaces around its
// value, a key named as unknown, and a text holding the {n} mark. The mix is the same at every
// size, so only the length changes.
QString reply(int pieces)
{
    QString text = QStringLiteral("ok");
    for (int i = 0; i < pieces; ++i) {
        switch (i % 4) {
        case 0:
            text += QStringLiteral("<br>tid=%1").arg(i);
            break;
        case 1:
            // Here i is 1, 5, 9 and so on, so the number alternates between 2 and 6.
            text += QStringLiteral("<br>OptA_Value%1= une réponse possible ").arg(i % 8 + 1);
            break;
        case 2:
            text += QStringLiteral("<br>unknownkey=%1").arg(i);
            break;
        default:
            text += QStringLiteral("<br>commenttext=ligne{n}deuxième ligne");
            break;
        }
    }
    return text;
}

// The least of five runs, since other work on the machine can only add time.
double bestMs(const std::function<void()> &work)
{
    std::vector<double> runs;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        runs.push_back(timer.nsecsElapsed() / 1e6);
    }
    return *std::min_element(runs.begin(), runs.end());
}

} // namespace

int main()
{
    // Set by the smallest size; linear parsing then prints about 2 and 4 for the larger ones.
    double first = 0;
    for (int pieces : {100000, 200000, 400000}) {
        const QString text = reply(pieces);
        const double parse = bestMs([&] { (void)PublicFunc::ParseReply(text); });
        qsizetype count = 0;
        const double split = bestMs([&] { count = text.split(QStringLiteral("<br>")).size(); });
        if (first == 0)
            first = parse;
        std::cout << pieces << " pieces: ParseReply " << parse << " ms, split alone " << split
                  << " ms (ratio " << parse / split << "), time relative to 100,000 pieces: " << parse / first
                  << "\n";
    }
    return 0;
}
