// The encrypted record queue beside raw OpenSSL: 10,000 payloads of 1 KiB are encrypted and
// queued as "local" records through the controller (AES-128-CBC with a fresh IV, the cached
// wrapped secret, one stored row each), and the same bytes are encrypted with OpenSSL's
// AES-128-CBC alone. Records per second of both and their ratio are reported as counters.
#include <benchmark/benchmark.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/foundation/Console.h"
#include "platform/foundation/DataDirectory.h"
#include "platform/foundation/UserDefaults.h"
#include "tools/database/Database.h"
#include "tools/entities/EncryptedEntityController.h"
#include "tools/entities/EncryptedEntityTransmitter.h"
#include "tools/entities/SecurityManager.h"

namespace {

constexpr int records = 10000;
constexpr std::size_t payloadSize = 1024;

std::filesystem::path freshDirectory() {
    char dir[] = "/tmp/corvane-bench-XXXXXX";
    if (!mkdtemp(dir)) throw std::runtime_error("no temporary directory");
    return dir;
}

// The back end's key, made at run time: only its public half is used.
std::string publicKeyPem() {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(length));
    BIO_free(bio);
    EVP_PKEY_free(key);
    return pem;
}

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

double queueRun(const std::string& pem, const std::vector<std::string>& texts) {
    const auto dir = freshDirectory();
    platform::DataDirectory::install(dir);
    platform::UserDefaults::resetStandardForTests();
    tools::Database::resetConnections();
    double seconds = 0;
    {
        auto security = std::make_shared<tools::SecurityManager>();
        security->setThisUserId("user-1");
        security->setThisPublicKey(pem);
        security->setSecretKey();
        auto transmitter = std::make_shared<tools::EncryptedEntityTransmitter>(std::string("http://127.0.0.1:9/devicelog"),
                                                                               std::string("token"));
        tools::EncryptedEntityController controller(security, transmitter);
        const auto start = std::chrono::steady_clock::now();
        for (const auto& text : texts) controller.save(text);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (controller.getNumberOfEntitiesToSend() != records) throw std::runtime_error("records missing");
    }
    tools::Database::resetConnections();
    platform::UserDefaults::resetStandardForTests();
    std::filesystem::remove_all(dir);
    return seconds;
}

double rawRun(const std::vector<std::string>& texts) {
    unsigned char key[16];
    RAND_bytes(key, sizeof key);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    std::vector<unsigned char> out(16 + payloadSize + 16);
    std::size_t total = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const auto& text : texts) {
        int written = 0, last = 0;
        RAND_bytes(out.data(), 16);
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key, out.data());
        EVP_EncryptUpdate(ctx.get(), out.data() + 16, &written, reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
        EVP_EncryptFinal_ex(ctx.get(), out.data() + 16 + written, &last);
        total += static_cast<std::size_t>(16 + written + last);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(total);
    return seconds;
}

void BM_EncryptedQueueBesideRawAes(benchmark::State& state) {
    platform::Console::silence(true);
    const std::string pem = publicKeyPem();
    const auto texts = payloads();
    double queueTotal = 0, rawTotal = 0;
    for (auto _ : state) {
        const double queue = queueRun(pem, texts);
        const double raw = rawRun(texts);
        queueTotal += queue;
        rawTotal += raw;
        state.SetIterationTime(queue);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["queue_records_per_s"] = records * n / queueTotal;
    state.counters["raw_aes_records_per_s"] = records * n / rawTotal;
    state.counters["ratio"] = rawTotal > 0 ? queueTotal / rawTotal : 0;
    state.counters["records"] = records;
    state.counters["payload_bytes"] = payloadSize;
}
BENCHMARK(BM_EncryptedQueueBesideRawAes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
