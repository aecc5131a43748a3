// The encrypted record queue beside raw SQLite: 10,000 payloads of 1 KiB are encrypted and queued
// as "local" records through the controller (AES-128-CBC with a fresh IV, the cached wrapped
// secret, one durable row each), and rows of the same size and shape (base64 of IV and
// ciphertext, a wrapped secret of a 2048-bit key) are inserted into a table of the same schema
// with plain SQLite, one prepared insert per row in its own transaction, the two alternating in
// blocks of 500. Both run in the store's mode, WAL with synchronous=NORMAL. The same bytes are also encrypted with OpenSSL's AES alone.
// Records per second of each and the queue's share of the raw SQLite rate are reported.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchFiles.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/DataDirectory.h"
#include "platform/foundation/UserDefaults.h"
#include "tools/database/Database.h"
#include "tools/entities/EncryptedEntityController.h"
#include "tools/entities/EncryptedEntityTransmitter.h"
#include "tools/entities/SecurityManager.h"
#include "tools/extensions/Base64.h"
#include "tools/tests/TestRsaKeys.h"

namespace {

using bench::exec;
using bench::freshDirectory;

constexpr int records = 10000;
constexpr std::size_t payloadSize = 1024;
constexpr std::size_t wrappedSecretBytes = 256;  // one RSA block of a 2048-bit key

std::vector<std::string> payloads() {
    std::vector<std::string> out;
    out.reserve(records);
    for (int i = 0; i < records; ++i) {
        std::string p = R"({"dataPackets":[{"chunk":)" + std::to_string(i) + R"(,"bytes":")";
        while (p.size() < payloadSize - 3) p += static_cast<char>('a' + (p.size() * 7 + static_cast<std::size_t>(i)) % 26);
        p += "\"}]";
        p.resize(payloadSize, '}');
        out.push_back(std::move(p));
    }
    return out;
}

// One AES-128-CBC encryption of `text` under `key` with a fresh IV: IV followed by ciphertext.
std::size_t encrypt(EVP_CIPHER_CTX* ctx, const unsigned char* key, const std::string& text, std::vector<unsigned char>& out) {
    out.resize(16 + text.size() + 16);
    int written = 0, last = 0;
    RAND_bytes(out.data(), 16);
    EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, out.data());
    EVP_EncryptUpdate(ctx, out.data() + 16, &written, reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<int>(text.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + 16 + written, &last);
    out.resize(static_cast<std::size_t>(16 + written + last));
    return out.size();
}

// What the queue stores for each payload, made ahead of the raw run.
struct StoredRow {
    std::string data;
    std::string secret;
};

std::vector<StoredRow> storedRows(const std::vector<std::string>& texts) {
    unsigned char key[16];
    RAND_bytes(key, sizeof key);
    std::vector<unsigned char> wrapped(wrappedSecretBytes);
    RAND_bytes(wrapped.data(), static_cast<int>(wrapped.size()));
    const std::string secret = tools::Base64::encode(wrapped, false);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    std::vector<StoredRow> rows;
    rows.reserve(texts.size());
    std::vector<unsigned char> out;
    for (const auto& text : texts) {
        encrypt(ctx.get(), key, text, out);
        rows.push_back({tools::Base64::encode(out, false), secret});
    }
    return rows;
}

constexpr int blocks = 20;  // the two runs alternate by blocks, so both see the same load on the disk

// The queue: a fresh data directory, a ready security manager and one controller.
class QueueRun {
public:
    explicit QueueRun(const std::string& pem) : dir_(freshDirectory()) {
        platform::DataDirectory::install(dir_);
        platform::UserDefaults::resetStandardForTests();
        tools::Database::resetConnections();
        // The store's mode; set here too so the figure does not depend on the opening code.
        tools::Database::current().execute("PRAGMA synchronous=NORMAL");
        auto security = std::make_shared<tools::SecurityManager>();
        security->setThisUserId("user-1");
        security->setThisPublicKey(pem);
        security->setSecretKey();
        auto transmitter = std::make_shared<tools::EncryptedEntityTransmitter>(std::string("http://127.0.0.1:9/devicelog"),
                                                                               std::string("token"));
        controller_ = std::make_unique<tools::EncryptedEntityController>(security, transmitter);
    }
    ~QueueRun() {
        controller_.reset();
        tools::Database::resetConnections();
        platform::UserDefaults::resetStandardForTests();
        std::filesystem::remove_all(dir_);
    }
    double save(const std::vector<std::string>& texts, std::size_t from, std::size_t to) {
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t i = from; i < to; ++i) controller_->save(texts[i]);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    int64_t stored() { return controller_->getNumberOfEntitiesToSend(); }

private:
    std::filesystem::path dir_;
    std::unique_ptr<tools::EncryptedEntityController> controller_;
};

// Plain SQLite: the same table, one prepared insert per row in its own (autocommit) transaction.
class RawSqliteRun {
public:
    RawSqliteRun() : dir_(freshDirectory()) {
        if (sqlite3_open((dir_ / "raw.sqlite").c_str(), &db_) != SQLITE_OK) throw std::runtime_error("cannot open raw database");
        exec(db_, "PRAGMA journal_mode=WAL");
        exec(db_, "PRAGMA synchronous=NORMAL");
        exec(db_,
             "CREATE TABLE RealmEncryptedEntity (id INTEGER PRIMARY KEY NOT NULL, attempts INTEGER NOT NULL DEFAULT 0, "
             "data TEXT NOT NULL DEFAULT '', nextAttempt TEXT NOT NULL DEFAULT '', parentId INTEGER NOT NULL DEFAULT 0, "
             "timeStamp TEXT NOT NULL DEFAULT '', secret TEXT NOT NULL DEFAULT '', status TEXT NOT NULL DEFAULT '', "
             "userId TEXT NOT NULL DEFAULT '')");
        exec(db_, "CREATE INDEX RealmEncryptedEntity_status ON RealmEncryptedEntity (status)");
        exec(db_, "CREATE INDEX RealmEncryptedEntity_parentId ON RealmEncryptedEntity (parentId)");
        sqlite3_prepare_v2(db_,
                           "INSERT INTO RealmEncryptedEntity (attempts, data, nextAttempt, parentId, timeStamp, secret, "
                           "status, userId) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                           -1, &insert_, nullptr);
    }
    ~RawSqliteRun() {
        sqlite3_finalize(insert_);
        sqlite3_close(db_);
        std::filesystem::remove_all(dir_);
    }
    double insert(const std::vector<StoredRow>& rows, std::size_t from, std::size_t to) {
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t i = from; i < to; ++i) {
            // Every column bound, as a row of its own: what the queue stores for each record.
            sqlite3_bind_int64(insert_, 1, 0);
            sqlite3_bind_text(insert_, 2, rows[i].data.c_str(), static_cast<int>(rows[i].data.size()), SQLITE_STATIC);
            sqlite3_bind_text(insert_, 3, "0", 1, SQLITE_STATIC);
            sqlite3_bind_int64(insert_, 4, 0);
            sqlite3_bind_text(insert_, 5, "1700000000.0", 12, SQLITE_STATIC);
            sqlite3_bind_text(insert_, 6, rows[i].secret.c_str(), static_cast<int>(rows[i].secret.size()), SQLITE_STATIC);
            sqlite3_bind_text(insert_, 7, "local", 5, SQLITE_STATIC);
            sqlite3_bind_text(insert_, 8, "user-1", 6, SQLITE_STATIC);
            if (sqlite3_step(insert_) != SQLITE_DONE) throw std::runtime_error("raw insert failed");
            sqlite3_reset(insert_);
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

private:
    std::filesystem::path dir_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
};

double rawAesRun(const std::vector<std::string>& texts) {
    unsigned char key[16];
    RAND_bytes(key, sizeof key);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    std::vector<unsigned char> out;
    std::size_t total = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const auto& text : texts) total += encrypt(ctx.get(), key, text, out);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(total);
    return seconds;
}

void BM_EncryptedQueueBesideRawSqlite(benchmark::State& state) {
    platform::Console::silence(true);
    // The back end's key, made at run time: only its public half is used.
    const std::string pem = tools::TestRsaKeys().publicPem();
    const auto texts = payloads();
    const auto rows = storedRows(texts);
    double queueTotal = 0, sqliteTotal = 0, aesTotal = 0;
    for (auto _ : state) {
        double queue = 0, sqlite = 0;
        {
            QueueRun queueRun(pem);
            RawSqliteRun rawRun;
            const std::size_t step = texts.size() / blocks;
            for (std::size_t from = 0; from < texts.size(); from += step) {
                const std::size_t to = std::min(texts.size(), from + step);
                queue += queueRun.save(texts, from, to);
                sqlite += rawRun.insert(rows, from, to);
            }
            if (queueRun.stored() != records) throw std::runtime_error("records missing");
        }
        const double aes = rawAesRun(texts);
        queueTotal += queue;
        sqliteTotal += sqlite;
        aesTotal += aes;
        state.SetIterationTime(queue);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["queue_records_per_s"] = records * n / queueTotal;
    state.counters["raw_sqlite_rows_per_s"] = records * n / sqliteTotal;
    state.counters["raw_aes_records_per_s"] = records * n / aesTotal;
    // The goal: the queue reaches at least 0.8 of raw SQLite's per-row rate.
    state.counters["queue_share_of_sqlite"] = queueTotal > 0 ? sqliteTotal / queueTotal : 0;
    state.counters["records"] = records;
    state.counters["payload_bytes"] = payloadSize;
}
BENCHMARK(BM_EncryptedQueueBesideRawSqlite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
