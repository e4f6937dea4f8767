// A database built privately and then published is never seen half-written,
// and one a reader still holds stays intact while newer ones replace it.
#include "lightdb/DatabaseSlot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <thread>

namespace {

constexpr int kGenerations = 40;

// Generation g: every array holds g, sizes follow N and M; 0 when torn.
float generationOf(const SpectralDatabase& db)
{
    const size_t n = db.dbSampleCount, m = db.dbChannelCount;
    if (n == 0 || db.dbXYZ.size() != 3 * n || db.dbChannelResponses.size() != m * n || db.channelStdDev.size() != m)
        return 0.0f;
    const float g = db.dbXYZ[0];
    auto all = [g](const std::vector<float>& v) {
        return std::all_of(v.begin(), v.end(), [g](float x) { return x == g; });
    };
    return all(db.dbXYZ) && all(db.dbChannelResponses) && all(db.channelStdDev) ? g : 0.0f;
}

} // namespace

// Each round the reader is released together with the writer and reads the
// slot until it sees that round's generation, so its reads span the
// publication; it then holds that snapshot through the next round's.
TEST(Publication, ReadersNeverSeeATornDatabase)
{
    DatabaseSlot slot;
    std::barrier round(2);
    std::vector<float> seen, held;
    std::thread reader([&] {
        DatabaseSlot::Snapshot previous;
        for (int g = 1; g <= kGenerations; ++g) {
            round.arrive_and_wait();
            float generation = 0.0f;
            do {
                const DatabaseSlot::Snapshot snap = slot.snapshot();
                generation = snap.db ? generationOf(*snap.db) : -1.0f;
                if (generation == float(g)) {
                    held.push_back(previous.db ? generationOf(*previous.db) : 0.0f);
                    previous = snap;
                }
            } while (generation != float(g) && generation != 0.0f && generation <= float(g));
            seen.push_back(generation);
        }
    });
    for (int g = 1; g <= kGenerations; ++g) {
        auto db = std::make_shared<SpectralDatabase>();
        db->allocate(64, uint32_t(4 + g % 2));
        for (auto* v : {&db->dbXYZ, &db->dbChannelResponses})
            std::fill(v->begin(), v->end(), float(g));
        db->channelStdDev.assign(db->dbChannelCount, float(g));
        round.arrive_and_wait();
        slot.publish(std::move(db), true);
    }
    reader.join();

    std::vector<float> every(kGenerations), before(kGenerations);
    for (int g = 1; g <= kGenerations; ++g)
        every[size_t(g - 1)] = float(g), before[size_t(g - 1)] = float(g - 1);
    EXPECT_EQ(seen, every) << "each generation seen whole, none skipped or out of order";
    EXPECT_EQ(held, before) << "a held snapshot keeps its generation through the next publication";
    const auto last = slot.snapshot();
    ASSERT_TRUE(last.ready && last.db);
    EXPECT_EQ(generationOf(*last.db), float(kGenerations));
}
