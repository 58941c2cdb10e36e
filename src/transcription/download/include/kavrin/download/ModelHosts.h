#pragma once
// The hosts the one-time model downloads may reach, in one place for the downloads and for
// the privacy dashboard that names them. Each domain counts with its subdomains.

#include <QString>
#include <QStringList>

namespace kavrin {

// The model hub of the recognizer's model; it serves the files from hosts below these domains.
inline QStringList recognizerModelDomains() { return {QStringLiteral("huggingface.co"), QStringLiteral("hf.co")}; }

// The publisher of the diarizer's model archive.
inline QStringList diarizerModelDomains() { return {QStringLiteral("kaldi-asr.org")}; }

} // namespace kavrin
