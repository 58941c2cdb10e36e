#include <kavrin/whisper/Whisper.h>

#include <array>

namespace kavrin::whisper {

namespace {
// Order of the language tokens in the published models.
constexpr std::array<std::string_view, 100> kLanguages = {
    "en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt", "tr", "pl", "ca", "nl", "ar",  "sv", "it", "id", "hi", "fi", "vi",
    "he", "uk", "el", "ms", "cs", "ro", "da", "hu", "ta", "no", "th", "ur", "hr", "bg",  "lt", "la", "mi", "ml", "cy", "sk",
    "te", "fa", "lv", "bn", "sr", "az", "sl", "kn", "et", "mk", "br", "eu", "is", "hy",  "ne", "mn", "bs", "kk", "sq", "sw",
    "gl", "mr", "pa", "si", "km", "sn", "yo", "so", "af", "oc", "ka", "be", "tg", "sd",  "gu", "am", "yi", "lo", "uz", "fo",
    "ht", "ps", "tk", "nn", "mt", "sa", "lb", "my", "bo", "tl", "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su", "yue",
};
} // namespace

int languageCount() { return int(kLanguages.size()); }

std::string_view languageCode(int languageId)
{
    if (languageId < 0 || languageId >= int(kLanguages.size()))
        return {};
    return kLanguages[std::size_t(languageId)];
}

int languageIdOf(std::string_view code)
{
    for (std::size_t i = 0; i < kLanguages.size(); ++i)
        if (kLanguages[i] == code)
            return int(i);
    return -1;
}

} // namespace kavrin::whisper
