#pragma once

#include "quorpkg/workers/worker.h"

#include <string>

namespace QUORPackageTool::Resource {

/// "pgsql-db": gives the package a PostgreSQL role, named like its user, and its databases. An uninstall
/// drops them only when the request asks for it.
///
/// Each step below runs the server's client programs as its superuser, and refuses (0x4000) a name that they
/// would read as an option or as the description of a connection.
class QUORPKG_API PgsqlDB : public QUOR::PkgUtils::IWorker {
public:
    /// What isTypeExist asks about. Any other value is refused (0xD00).
    enum _tag_pgsql_type_ : int {
        kRole = 0,
        kDatabase = 1,
    };

    ~PgsqlDB() override;

    int Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
    /// Does nothing: a database that the failed install met may hold data.
    int Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                 WorkerResp& resp) override;
    int Release(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
    bool IsUpdatable() override;

    /// Runs psql with the option (such as "-c") and the statement in the server's default database. 0 when
    /// it succeeded.
    int ExecPgSQLCmd(const std::string& statement, const std::string& option);
    /// Whether the server has a role or a database of that name; false also when it gives no answer.
    bool isTypeExist(const std::string& name, _tag_pgsql_type_ type);
    /// Whether the database exists and `owner` owns it.
    bool ComparePgSQLDatabaseOwner(const std::string& database, const std::string& owner);
    /// Logs "Postgresql failed creating user [%s]." when the role cannot be made.
    bool CreatePgSQLUser(const std::string& name);
    /// Makes `user` a member of the roles of the grant entry's "group", creating missing ones, and with
    /// "createdb" lets it create databases. `user` must exist, and it joins no superuser, none of the
    /// server's own roles and no account's role.
    bool GrantPgSQLUser(const std::string& user, const Json::Value& grant);
    /// Logs "Drop PgsqlDB [%s] failed" when the database cannot be dropped.
    bool DropPgSQLDBPure(const std::string& database);
    /// Creates the database of a "create-database" entry with that owner. Logs nothing.
    bool CreatePgSQLDBPure(const std::string& owner, const Json::Value& entry);
    /// Creates the database of a "create-database" entry for the role `user`, and meets one that exists as
    /// the entry's "db-collision" says. Called on its own, it acts for no package: it drops or takes over
    /// none of the server's own databases and none that a package holds.
    bool CreatePgSQLDB(const std::string& user, const Json::Value& entry);
};

} // namespace QUORPackageTool::Resource
