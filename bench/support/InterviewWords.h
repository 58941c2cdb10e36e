#pragma once
// The words the benchmarks write their transcripts from: a small interview vocabulary, German
// and English, accents included, and two words to search for — one that is rare (placed by
// the benchmark itself) and one that comes up everywhere.

#include <QString>
#include <QStringList>

namespace kavrin::bench {

inline const QStringList interviewVocabulary = QStringLiteral(
                                                   "und die der wir haben dann auf der Station immer noch Übergabe "
                                                   "Nachtdienst Kollegin Patientin schwierig müde Gespräch Ärztin "
                                                   "später früh so ja also we had the night shift and then I think it "
                                                   "was really hard for everyone there café naïve résumé Straße größer")
                                                   .split(QLatin1Char(' '));
inline const QString rareWord = QStringLiteral("Zeitdruckmeldung");
inline const QString commonWord = QStringLiteral("station");

} // namespace kavrin::bench
