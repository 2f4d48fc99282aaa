// The process-wide view of the cluster: member nodes from the cluster
// definition file, the local daemon configuration, name resolution from any
// node designation to the admin long name, node definitions as given with -N,
// and filters by release level and role. Class-wide state, built on first use.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "admin/vqutils/vqcmd.h"

// Declares the node record and the static interface through which the rest of the program asks
// about the cluster. getInstance loads the member records into state shared by the whole process,
// and the static methods then work on that state without needing the object. Names come in as any
// designation, toNodeIterator turns them into a position in the node set, and the other lookups
// read their answer from there. VqNodesDefinition uses the same lookups but keeps its results in
// its own sets.
class VqErrorService;

// A plain value filled by getNodesMap from one member record. Ordering and equality between nodes
// use the number only.
class VqClusterNode {
public:
    // Starts with number -1 and a level with all bits set, which stay until the setters replace
    // them.
    VqClusterNode();

    const std::string& getRelease() const { return release; }
    const std::string& getDaemonShortName() const { return daemonShortName; }
    const std::string& getDaemonLongName() const { return daemonLongName; }
    const std::string& getAdminShortName() const { return adminShortName; }
    const std::string& getAdminLongName() const { return adminLongName; }
    const std::string& getDaemonIP() const { return daemonIP; }
    const std::string& getOtherNodeRoles() const { return otherNodeRoles; }
    nodeLevel_t getLevel() const { return level; }
    int getNumber() const { return number; }
    void setRelease(const std::string& v) { release = v; }
    void setDaemonShortName(const std::string& v) { daemonShortName = v; }
    void setDaemonLongName(const std::string& v) { daemonLongName = v; }
    void setAdminShortName(const std::string& v) { adminShortName = v; }
    void setAdminLongName(const std::string& v) { adminLongName = v; }
    void setDaemonIP(const std::string& v) { daemonIP = v; }
    void setOtherNodeRoles(const std::string& v) { otherNodeRoles = v; }
    void setLevel(nodeLevel_t v) { level = v; }
    void setLevel(const std::string& v);
    void setNumber(int v) { number = v; }
    void setNumber(const std::string& v);

    // Defines the order of the node set, and with it which node wins a shared name: the one with
    // the lower number.
    bool operator<(const VqClusterNode& other) const;
    bool equal(const VqClusterNode& other) const;
    bool equal(int n) const;
    // True if the text equals one of the node's five names and addresses or its number in decimal
    // form.
    bool equal(const std::string& name) const;

private:
    VqErrorService* errorService;
    std::map<std::string, std::string> attributes;
    nodeLevel_t level;
    std::string release;
    std::string daemonShortName;
    std::string daemonLongName;
    std::string adminShortName;
    std::string adminLongName;
    std::string daemonIP;
    std::string otherNodeRoles;
    int number;
};

class VqClusterInfo {
public:
    // Const because the set is sorted by number: changing a node in place could break the order.
    // Iterators end with the VqClusterInfo object.
    typedef std::set<VqClusterNode>::const_iterator NodeIterator;

    static const std::string NODES_FILE_PREFIX;
    static const std::string NODES_FILE_USER_PREFIX;
    static const std::string NODES_FILE_IPA;
    static const std::string NODES_FILE_PATH;
    static const std::string QZCHNODECLASS;
    static const std::string QZCRNODECLASS;
    static const std::string QZDELNODECLASS;
    static const char* const CLUSTER_DEFINITION_FILE;
    static const char* const ZELT_CFG_FILE;

    // Zero-based positions in a record split at ':'. getNodesMap checks the size against
    // NODE_RLEASE_FIELD, the highest one it reads, so reading a higher one needs a larger check
    // there.
    enum Fields {
        NODE_NUMBER_FIELD = 4,
        DAEMON_SHORT_NAME = 5,
        DAEMON_IP = 6,
        ADMIN_LONG_NAME = 7,
        OTHER_NODE_ROLES_FIELD = 9,
        MEMBER_CLASS_FIELD = 10,
        DAEMON_LONG_NAME = 14,
        ADMIN_SHORT_NAME = 15,
        NODE_LEVEL_FIELD = 16,
        NODE_RLEASE_FIELD = 17,
        OS_NAME_FIELD = 18,
    };

    // Must be called before names are looked up. It ends the process if the definition file cannot
    // be read.
    static VqClusterInfo* getInstance();
    // The files read in place of CLUSTER_DEFINITION_FILE and ZELT_CFG_FILE,
    // for tests and fuzz harnesses ("" keeps the product's path).
    static void useFiles(const std::string& clusterDefinition, const std::string& zeltCfg);
    ~VqClusterInfo();

    static const std::set<VqClusterNode>& getClusterNodes();
    // This and the two sets below it are shared and writable; defineAllNode clears the good and
    // the bad nodes.
    static std::set<std::string>& getGoodNodes();
    static std::set<std::string>& getBadNodesDefinition();
    static std::set<std::string>& getAllNodes();
    static std::set<std::string>& getNodeDefinition();

    static int getNodesMap(const std::set<std::string>& lines);
    static int readZeltCfg();
    // Does not return if the configuration file cannot be read.
    static const std::map<std::string, std::string>& getZeltCfg();

    // Test the result with isNode before using it; it may run an external command for an unknown
    // name.
    static NodeIterator toNodeIterator(const std::string& name);
    static bool isNode(NodeIterator it);
    static std::string toAdminLongName(const std::string& name);
    static std::string toAdminShortName(const std::string& name);
    static int toNodeNumber(const std::string& name);
    static const std::string& getLocalNodeName();
    static bool hasNodeRole(const std::string& node, const std::string& role);
    static int saveNodeDefinition(const std::string* text, std::set<std::string>* parts);
    // Empties parts and adds to the other two sets. The return value tells only whether there was
    // input to work on.
    static int extractNodes(std::set<std::string>* parts, std::set<std::string>* resolved,
                            std::set<std::string>* unresolved);
    static int processNodeFile(const std::string& path, std::set<std::string>* parts);
    static int processNodeClass(const std::string& name, std::set<std::string>* parts);
    static void defineAllNode(const std::string& name);
    static void defineAllNode(const std::set<std::string>& nodes);
    // Both overloads return the number of names in the first output set and clear both outputs
    // first, so the input must be a separate set.
    static int filterNodes(nodeLevel_t minLevel, const std::set<std::string>* nodes, std::set<std::string>* passed,
                           std::set<std::string>* skipped);
    static int filterNodes(const std::string& role, const std::set<std::string>* nodes, std::set<std::string>* with,
                           std::set<std::string>* without);

    static std::string getManagerNode();
    static std::string getCollectorNode();
    // The collector node of the repository file "collectors" (entries
    // "node:state" separated by ';'): the active one, else a standby, else "".
    static std::string collectorFromEntries(const std::string& text);
    static std::string releaseLevelToName(nodeLevel_t level);
    static std::string getNodeClassCmd(const std::string& className, const std::set<std::string>& nodes);
    // Bit 0x1: names the member set does not know are asked of qzcmi.
    static int getControlState();
    static void setControlState(int state);

private:
    // Private, so that getInstance is the only way to create the object and the files are loaded
    // once for it.
    VqClusterInfo();
    static NodeIterator askQzcmi(const std::string& name);
};

// One node definition resolved on its own, apart from the class-wide sets.
class VqNodesDefinition {
public:
    // Resolves the whole definition at once, which may read files and run qzcmi; the getters only
    // return the stored result.
    explicit VqNodesDefinition(const std::string& definition);
    const std::set<std::string>& getResolved() const { return resolved; }
    const std::set<std::string>& getUnresolved() const { return unresolved; }

private:
    VqClusterInfo* clusterInfo;
    // Work list for extractNodes, empty again once the constructor has finished.
    std::set<std::string> parts;
    std::set<std::string> resolved;
    // Parts that are neither a known node, nor a readable regular file, nor a node class with
    // members.
    std::set<std::string> unresolved;
    std::map<std::string, std::string> unused;
};
