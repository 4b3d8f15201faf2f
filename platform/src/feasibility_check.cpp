#include <quor/feasibility_check.h>

#include "support.h"

#include <quor/file.h>
#include <quor/key_value.h>

#include <sstream>

int QUORFeasibilityCheckTypeValidate(const std::string& checkType, std::string& configDir)
{
    return QLIBCFileGetKeyValue(kFeasibilityTypesPath, checkType, configDir) > 0 ? 0 : -1;
}

int QUORFeasibilityCheck(unsigned int operationType, unsigned int checkType,
                         std::vector<std::string>& reasons, const std::string& packages)
{
    if (!QLIBCFileExist(kFeasibilityObjectionsPath)) {
        return 0;
    }
    const auto text = platform::ReadText(kFeasibilityObjectionsPath);
    if (!text) {
        return -1;
    }

    const std::string asked = ',' + packages + ',';
    int objections = 0;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines >> std::ws, line);) {
        std::istringstream fields(line);
        unsigned int operation = 0;
        unsigned int checkTypes = 0;
        std::string package;
        if (!(fields >> std::hex >> operation >> checkTypes >> package)) {
            return -1;
        }
        if (operation == operationType && (checkTypes & checkType) &&
            (package == "*" || asked.find(',' + package + ',') != std::string::npos)) {
            ++objections;
            if (std::string reason; std::getline(fields >> std::ws, reason)) {
                reasons.push_back(reason);
            }
        }
    }
    return objections;
}
