/*
 * Posts trip-status answers to the notification centre and checks the wording, number and timing
 * of the local notices that follow. The table test sets the language and the switches, posts an
 * answer, then drains the schedule, so a notice from one row cannot be counted in the next. The
 * expected texts are matched exactly, including runs of spaces and the carriage return before the
 * distance.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/tests/TripManagerFixture.h"
#include "platform/application/Application.h"
#include "platform/foundation/Locale.h"

namespace app {
namespace {

using nlohmann::json;

class TripStatusNotice : public testing::TripManagerFixture {
protected:
    // The three counts differ, so a text that swaps acceleration (2), braking (3) and speeding (1)
    // fails. The score has decimals to show that 87.66 reads 87.
    const json answer{{"status", "VALID"}, {"score_average", 87.66}, {"hac_count", 2}, {"hbr_count", 3},
                      {"hosp_count", 1},   {"distance", 12.5}};

    // Writes all four switches on purpose: the settings object is shared, so one left out would
    // keep the value of the previous row.
    void choose(bool score, bool acceleration, bool braking, bool speeding) {
        settings.setScore(score);
        settings.setHardAcceleration(acceleration);
        settings.setHardBraking(braking);
        settings.setExtremeSpeeding(speeding);
    }
    // The bodies of the local notifications scheduled since the last call.
    std::vector<std::string> takeBodies() {
        auto& application = platform::Application::sharedApplication();
        std::vector<std::string> bodies;
        for (const auto& notice : application.scheduledLocalNotifications()) bodies.push_back(notice.alertBody);
        application.cancelAllLocalNotifications();
        return bodies;
    }
};

TEST_F(TripStatusNotice, BodiesInFrenchAndEnglish) {
    struct Case {
        const char* what;
        const char* language;
        bool score, acceleration, braking, speeding;
        json answer;
        const char* body;  // null: no notice
    };
    const json full = answer;
    // An item switched off leaves its separating blanks, hence the three spaces after a lone
    // score. Scores are cut toward zero (87.5 gives 87, -3.7 gives -3), while the distance appears
    // as delivered, so 3 and 1.0 keep their form. The French literal is split before "es" because
    // the hex escape would otherwise swallow the e as another digit.
    const Case cases[] = {
        {"English, all four", "en", true, true, true, true, full,
         "LAST TRIP ANALYSIS Score: 87 Sudden acceleration: 2  Hard braking: 3 Excessive speed: 1 \rKm travelled: 12.5"},
        {"French, all four", "fr", true, true, true, true, full,
         "ANALYSE DU DERNIER TRAJET Score : 87 Acc\xC3\xA9l\xC3\xA9rations forc\xC3\xA9" "es : 2  Freinages brusques : 3  Vitesses "
         "excessives : 1  \rKm parcourus : 12.5"},
        {"French, only the score", "fr", true, false, false, false,
         {{"score_average", 87.5}, {"distance", 12.5}}, "ANALYSE DU DERNIER TRAJET Score : 87   \rKm parcourus : 12.5"},
        {"English, only hard braking", "en", false, false, true, false, full,
         "LAST TRIP ANALYSIS  Hard braking: 3 \rKm travelled: 12.5"},
        {"a whole score", "en", true, false, false, false, {{"score_average", 90}, {"distance", 3}},
         "LAST TRIP ANALYSIS Score: 90   \rKm travelled: 3"},
        {"a negative score is cut, not rounded", "en", true, false, false, false, {{"score_average", "-3.7"}, {"distance", "1.0"}},
         "LAST TRIP ANALYSIS Score: -3   \rKm travelled: 1.0"},
        {"German reads English", "de", true, false, false, false, full, "LAST TRIP ANALYSIS Score: 87   \rKm travelled: 12.5"},
        {"a missing distance leaves the label last", "en", false, true, false, false, {{"hac_count", 4}},
         "LAST TRIP ANALYSIS Sudden acceleration: 4   \rKm travelled: "},
        {"all four off", "fr", false, false, false, false, full, nullptr},
        {"an answer that is no dictionary", "en", true, true, true, true, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        platform::Locale::setLanguageCodeForTests(c.language);
        choose(c.score, c.acceleration, c.braking, c.speeding);
        post(telemetry::GET_TRIP_STATUS_RECEIVED, c.answer);
        const auto bodies = takeBodies();
        // A null body must stop here, since building a std::string from a null pointer is
        // undefined.
        if (!c.body) {
            EXPECT_TRUE(bodies.empty()) << c.what;
            continue;
        }
        EXPECT_EQ(bodies, std::vector<std::string>{c.body}) << c.what;
    }
    EXPECT_TRUE(bridge->events().empty()) << "no web event";
}

// No switch is set here, so the four items in the text come from the default settings.
TEST_F(TripStatusNotice, AFreshInstallationShowsEveryItemOneSecondLater) {
    platform::Locale::setLanguageCodeForTests("en");
    settings.setLocaleKeyChanged("fr");  // the application's own language does not count
    // Taken before posting; the exact fire date below holds only if the clock reads the same when
    // the notice is scheduled.
    const double now = platform::Clock::nowSeconds();
    post(telemetry::GET_TRIP_STATUS_RECEIVED, answer);
    post(telemetry::GET_TRIP_STATUS_RECEIVED, answer);
    const auto scheduled = platform::Application::sharedApplication().scheduledLocalNotifications();
    ASSERT_EQ(scheduled.size(), 2u) << "one notice per answer, none merged";
    EXPECT_EQ(scheduled[0].alertBody,
              "LAST TRIP ANALYSIS Score: 87 Sudden acceleration: 2  Hard braking: 3 Excessive speed: 1 \rKm travelled: 12.5");
    EXPECT_EQ(scheduled[0].alertAction, "Ok");
    EXPECT_DOUBLE_EQ(scheduled[0].fireDate, now + 1.0);
    EXPECT_FALSE(scheduled[0].soundName.has_value());
    EXPECT_TRUE(scheduled[0].userInfo.is_null());
}

}  // namespace
}  // namespace app
