#include <kavrin/model/CodeName.h>

namespace kavrin {

QString oneLineCodeName(const QString& name)
{
    const QString trimmed = name.trimmed();
    QString out;
    out.reserve(trimmed.size());
    for (qsizetype i = 0; i < trimmed.size();) {
        if (!trimmed[i].isSpace()) {
            out.append(trimmed[i++]);
            continue;
        }
        const qsizetype start = i;
        bool onlySpaces = true;
        for (; i < trimmed.size() && trimmed[i].isSpace(); ++i)
            onlySpaces = onlySpaces && trimmed[i] == u' ';
        if (onlySpaces)
            out.append(QStringView(trimmed).sliced(start, i - start));
        else
            out.append(u' ');
    }
    return out;
}

} // namespace kavrin
