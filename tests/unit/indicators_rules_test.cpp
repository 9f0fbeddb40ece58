// Pure rules shared by the indicators: the short category label, the month of a week key
// and the reading of period bounds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "app/services/indicators/common.hpp"

namespace zorv::indicators {
namespace {

// Missing or blank names share one label. Otherwise a few names have fixed labels, matched without
// regard to case, and other names are cut by rule: several words keep three characters each, with
// small words such as "de" skipped ("Rolo de Pneus" gives "Rol. Pne."), while a single word is cut
// to five only when longer than six ("Trator" stays, "Guindaste" gives "Guind.").
TEST(AbbreviateCategory, KnownNamesWordsAndCuts) {
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases{
        {std::nullopt, "Sem categoria"},
        {"", "Sem categoria"},
        {"   ", "Sem categoria"},
        {"  Escavadeira Hidráulica  ", "Esc. Hid."},
        {"ESCAVADEIRA HIDRAULICA", "Esc. Hid."},
        {"Pá Carregadeira", "Pá carr."},
        {"Caminhões", "Cam."},
        {"outros", "Outros"},
        {"Caminhão Basculante", "Cam. Bas."},
        {"Compactador de Solo", "Compa. Sol."},
        {"Carregadeira Frontal", "Carr. Fro."},
        {"Rolo de Pneus", "Rol. Pne."},
        {"Guindaste", "Guind."},
        {"Trator", "Trator"},
        {"Gerador", "Gerad."},  // 7 characters: cut
        {"Bomba", "Bomba"},
        {"das", "das"},              // only small words: the text itself
        {"de e da", "de e da"},
        {"Ônibus Elétrico", "Ôni. Elé."},  // characters, not bytes
        {"Guindaste  de   Esteira", "Gui. Est."},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(abbreviate_category(in), want) << in.value_or("(null)");
}

// The month belongs to the Monday, not to the year in the key, so the first week of 2025 falls in
// December. A week the year does not have gives nothing, and a one-digit week is accepted: 2025-W5
// starts on 2025-01-27.
TEST(WeekMonth, MondayOfTheIsoWeek) {
    const std::vector<std::pair<std::string, std::optional<int>>> cases{
        {"2025-W01", 12},  // Monday 2024-12-30
        {"2025-W02", 1},
        {"2025-W07", 2},
        {"2026-W01", 12},  // Monday 2025-12-29
        {"2020-W53", 12},  // 2020 has 53 weeks
        {"2021-W53", std::nullopt},
        {"2025-W00", std::nullopt},
        {"2025-W5", 1},
        {"2025-07", std::nullopt},
        {"semana", std::nullopt},
        {"2025-Wxx", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [key, want] : cases) EXPECT_EQ(week_month(key), want) << key;
}

TEST(PeriodBounds, DatesTimesZonesAndRefusals) {
    // A fixed zone without summer time, so the expected local times are stable.
    const char* old = std::getenv("TZ");
    // The pointer from getenv may stop being valid once setenv runs, so the text is copied first.
    // From here on, old only tells whether the variable existed.
    std::string saved = old ? old : "";
    setenv("TZ", "America/Sao_Paulo", 1);
    // Makes the C library take up the new TZ now; localtime_r, for one, is not required to look at
    // it again.
    tzset();
    // A bound without a zone is already local time. One with a zone is moved to UTC-3:
    // 12:00:00.5+0100 is 11:00:00.5 UTC, hence 08:00:00.5, and 01:00Z lands on the day before.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"2025-03-31", "2025-03-31T00:00:00"},
        {"2025-03-31T23:59:59", "2025-03-31T23:59:59"},
        {"2025-03-31 08:30", "2025-03-31T08:30:00"},
        {"2025-03-31T12:00:00Z", "2025-03-31T09:00:00"},
        {"2025-03-31T12:00:00-03:00", "2025-03-31T12:00:00"},
        {"2025-03-31T12:00:00+00:00", "2025-03-31T09:00:00"},
        {"2025-03-31T01:00:00Z", "2025-03-30T22:00:00"},
        {"2025-03-31T12:00:00.5+0100", "2025-03-31T08:00:00.500000"},
        {"31/03/2025", std::nullopt},
        {"2025-02-30", std::nullopt},
        {"2025-03-31T25:00", std::nullopt},
        {"2025-03-31T12:00:00+99:00", std::nullopt},
        {"ontem", std::nullopt},
    };
    for (const auto& [in, want] : cases) {
        auto got = parse_bound(in);
        // EXPECT, not ASSERT: leaving the test early would skip the restore below and keep this
        // zone for the tests that run later in the process.
        EXPECT_EQ(got ? std::optional<std::string>(to_iso(*got)) : std::nullopt, want) << in;
    }
    // An unset TZ is put back by unsetting it, since an empty TZ does not mean the same as none.
    if (old) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

// The label repeats the text received, not the parsed time. On a bad bound read_period throws,
// while the lenient reader drops that bound and labels the period as open on that side.
TEST(PeriodBounds, LabelEchoesWhatWasSent) {
    EXPECT_EQ(read_period(std::nullopt, std::nullopt).label(), "início até hoje");
    EXPECT_EQ(read_period("2025-01-01", std::nullopt).label(), "2025-01-01 até hoje");
    EXPECT_EQ(read_period(std::nullopt, "2025-03-31T23:59:59").label(), "início até 2025-03-31T23:59:59");
    EXPECT_THROW(read_period("2025-13-01", std::nullopt), http::ValidationError);
    EXPECT_EQ(read_period_lenient("2025-13-01", "2025-02-01").label(), "início até 2025-02-01");
}

}  // namespace
}  // namespace zorv::indicators
