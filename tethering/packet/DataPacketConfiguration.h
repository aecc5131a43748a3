#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tethering/packet/DataPacketDetail.h"

namespace tethering {

// The per-id packet configuration, read with expat from the resource
// "dataPacketConfiguration.xml" into a table of shared DataPacketDetail records keyed by the
// id text. Users look ids up with getIdDetail; the queue part is read and kept for the getters.
class DataPacketConfiguration {
public:
    // Reads the shipped resource. A missing resource or a malformed document logs a
    // "failure error: ..." line and leaves the rows read before the fault.
    DataPacketConfiguration();
    // Reads the given document instead of the resource.
    explicit DataPacketConfiguration(std::string_view document);
    virtual ~DataPacketConfiguration() = default;

    // A new configuration with records of its own, stored as the one last made.
    static std::shared_ptr<DataPacketConfiguration> getDataPacketConfiguration();
    static std::shared_ptr<DataPacketConfiguration> getMyConfiguration();
    static void setMyConfiguration(std::shared_ptr<DataPacketConfiguration> configuration);
    // The shipped rows as parsed once, shared and read only: for readers that look ids up
    // per message and change nothing. Logs the resource's failure line like the constructor.
    static std::shared_ptr<const DataPacketConfiguration> shippedRows();

    // Throws Errors::DataPacketConfiguration::packetNotExist when no row has the id's decimal text.
    virtual std::shared_ptr<DataPacketDetail> getIdDetail(int64_t id) const;
    virtual std::vector<std::string> getAckProcessSet() const;
    virtual std::vector<std::string> getAckProcessConf(const std::string& key) const;
    virtual std::vector<std::string> getQueues() const;
    virtual std::string getFileName() const;
    virtual void setFileName(const std::optional<std::string>& lsFileName);
    virtual std::string getPath() const;
    virtual void setPath(const std::string& lsConfigurationPath);
    virtual std::string getQueuePrefix() const;
    virtual std::optional<std::string> getTopicDefaultTx() const;
    virtual std::optional<std::string> getTopicDefaultAckTx() const;
    virtual std::optional<std::string> getQueueDefaultRx() const;
    virtual std::optional<std::string> getQueueSmsTx() const;
    virtual std::string getQueueSmsRx() const;
    virtual const std::map<std::string, std::shared_ptr<DataPacketDetail>>& getDataPacketList() const;

private:
    friend class DataPacketConfigurationReader;
    struct Empty {};

    explicit DataPacketConfiguration(Empty) {}
    // The parse of the resource, made once per process (again after a reset of the singletons).
    static std::shared_ptr<const DataPacketConfiguration> parsedShipped(std::optional<std::string>& failure);
    // Everything of `other`, with records of this object's own.
    void copyFrom(const DataPacketConfiguration& other);
    // Stores a row under its id text and, when that text is a packet number, in the index by number.
    void putRow(const std::string& id, std::shared_ptr<DataPacketDetail> detail);

    std::optional<std::string> composed(const std::optional<std::string>& value, const char* errorLine) const;

    std::map<std::string, std::vector<std::string>> queueConfigurations;
    std::vector<std::string> queuesSet;
    std::map<std::string, std::shared_ptr<DataPacketDetail>> dataPacketList;
    std::vector<std::shared_ptr<DataPacketDetail>> byNumber;  // the rows of dataPacketList by packet number
    std::string sFileName = "DP_CONFIGURATION_FILE_NAME_DEFAULT";
    std::string sPath = "DP_CONFIGURATION_FILE_PATH_DEFAULT";
    std::optional<std::string> sPrefix;
    std::optional<std::string> sTopicDefaultTx;
    std::optional<std::string> sTopicDefaultAckTx;
    std::optional<std::string> sQueueDefaultRx;
    std::optional<std::string> sQueueSmsTx;
    std::optional<std::string> sQueueSmsRx;
};

}  // namespace tethering
