#include "db/SqliteRecordset.h"

#include "db/JetSql.h"

namespace sandpiper::db {
namespace {

dao::DbStatus bind_all(sqlite3_stmt* stmt, std::span<const dao::Value> params) {
    const int wanted = sqlite3_bind_parameter_count(stmt);
    for (std::size_t i = 0; i < params.size() && static_cast<int>(i) < wanted; ++i) {
        if (auto status = bind_cell(stmt, static_cast<int>(i) + 1, params[i]); !status) {
            return status;
        }
    }
    return {};
}

}  // namespace

dao::DbStatus SqliteRecordset::open_keyset(std::shared_ptr<Connection> connection, TableInfo table,
                                           std::vector<int> visible, const std::string& rowid_sql,
                                           std::span<const dao::Value> params, bool read_only,
                                           std::unique_ptr<dao::Recordset>& out) {
    Statement stmt;
    if (auto status = connection->prepare(rowid_sql, stmt); !status) return status;
    if (auto status = bind_all(stmt.get(), params); !status) return status;
    std::vector<std::int64_t> rowids;
    bool row = true;
    while (true) {
        if (auto status = connection->step(stmt, row); !status) return status;
        if (!row) break;
        rowids.push_back(sqlite3_column_int64(stmt.get(), 0));
    }
    std::unique_ptr<SqliteRecordset> set(new SqliteRecordset);
    set->connection_ = std::move(connection);
    set->table_ = std::move(table);
    set->hold_keys(std::move(rowids), std::move(visible), read_only);
    out = std::move(set);
    return {};
}

dao::DbStatus SqliteRecordset::open_copy(std::shared_ptr<Connection> connection,
                                         const std::string& sql, std::span<const dao::Value> params,
                                         std::unique_ptr<dao::Recordset>& out) {
    Statement stmt;
    if (auto status = connection->prepare(sql, stmt); !status) return status;
    if (auto status = bind_all(stmt.get(), params); !status) return status;
    std::unique_ptr<SqliteRecordset> set(new SqliteRecordset);
    const int count = sqlite3_column_count(stmt.get());
    for (int i = 0; i < count; ++i) {
        const char* name = sqlite3_column_name(stmt.get(), i);
        const char* type = sqlite3_column_decltype(stmt.get(), i);
        set->table_.columns.push_back(classify_column(name ? name : "", type ? type : ""));
    }
    std::vector<std::vector<Cell>> rows;
    bool row = true;
    while (true) {
        if (auto status = connection->step(stmt, row); !status) return status;
        if (!row) break;
        std::vector<Cell> cells;
        cells.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) cells.push_back(column_cell(stmt.get(), i));
        rows.push_back(std::move(cells));
    }
    set->connection_ = std::move(connection);
    set->hold_copy(std::move(rows));
    out = std::move(set);
    return {};
}

dao::DbStatus SqliteRecordset::fetch_row(const std::int64_t& rowid, bool /*claim*/,
                                         std::vector<Cell>& out) {
    Statement stmt;
    if (auto status = connection_->prepare(
            "SELECT " + column_list() + " FROM " + quote_name(table_.name) + " WHERE rowid = ?1",
            stmt);
        !status) {
        return status;
    }
    bind_cell(stmt.get(), 1, rowid);
    bool row = false;
    if (auto status = connection_->step(stmt, row); !status) return status;
    if (!row) return {dao::DbError::NotFound, "the current row was deleted"};
    for (std::size_t i = 0; i < table_.columns.size(); ++i) {
        out.push_back(column_cell(stmt.get(), static_cast<int>(i)));
    }
    return {};
}

// Every stored row is one transaction: the row is either fully stored or left as it was.
dao::DbStatus SqliteRecordset::store_edit() {
    std::string sql = update_text("?");
    if (sql.empty()) return {};
    std::vector<Cell> params;
    for (std::size_t i : staged_columns()) params.push_back(*staged_[i]);
    params.push_back(keys_[position_]);
    sql += " WHERE rowid = ?" + std::to_string(params.size());

    if (auto status = connection_->begin(); !status) return status;
    auto status = connection_->run(sql, params);
    if (status && sqlite3_changes(connection_->handle()) == 0) {
        status = {dao::DbError::NotFound, "the current row was deleted"};
    }
    if (status) status = connection_->commit();
    if (!status) connection_->rollback();
    return status;
}

dao::DbStatus SqliteRecordset::store_new() {
    std::vector<Cell> params;
    for (std::size_t i : staged_columns()) params.push_back(*staged_[i]);

    if (auto status = connection_->begin(); !status) return status;
    auto status = connection_->run(insert_text("?"), params);
    const std::int64_t rowid = sqlite3_last_insert_rowid(connection_->handle());
    if (status) status = connection_->commit();
    if (!status) {
        connection_->rollback();
        return status;
    }
    keys_.push_back(rowid);
    return {};
}

dao::DbStatus SqliteRecordset::store_delete() {
    const std::vector<Cell> params{keys_[position_]};
    if (auto status = connection_->begin(); !status) return status;
    auto status =
        connection_->run("DELETE FROM " + quote_name(table_.name) + " WHERE rowid = ?1", params);
    if (status && sqlite3_changes(connection_->handle()) == 0) {
        status = {dao::DbError::NotFound, "the current row was deleted"};
    }
    if (status) status = connection_->commit();
    if (!status) connection_->rollback();
    return status;
}

dao::DbStatus SqliteRecordset::filter_keys(const std::string& filter,
                                           std::unordered_set<std::int64_t>& out) {
    Translation translation;
    if (auto status = translate_filter(filter, table_, translation); !status) return status;
    Statement stmt;
    if (auto status = connection_->prepare(
            "SELECT rowid FROM " + quote_name(table_.name) + " WHERE (" + translation.sql + ")",
            stmt);
        !status) {
        return status;
    }
    bool row = true;
    while (true) {
        if (auto status = connection_->step(stmt, row); !status) return status;
        if (!row) break;
        out.insert(sqlite3_column_int64(stmt.get(), 0));
    }
    return {};
}

std::unique_ptr<KeysetRecordset<std::int64_t>> SqliteRecordset::sibling() const {
    std::unique_ptr<SqliteRecordset> set(new SqliteRecordset);
    set->connection_ = connection_;
    set->table_ = table_;
    return set;
}

}  // namespace sandpiper::db
