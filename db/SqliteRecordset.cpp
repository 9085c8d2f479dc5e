#include "db/SqliteRecordset.h"

#include <unordered_set>

#include "db/JetSql.h"

namespace sandpiper::db {
namespace {

dao::DbStatus no_current_row() {
    return {dao::DbError::NoCurrentRow, "no current row"};
}

dao::DbStatus bind_all(sqlite3_stmt* stmt, std::span<const dao::Value> params) {
    const int wanted = sqlite3_bind_parameter_count(stmt);
    for (std::size_t i = 0; i < params.size() && static_cast<int>(i) < wanted; ++i) {
        if (auto status = bind_cell(stmt, static_cast<int>(i) + 1, params[i]); !status) {
            return status;
        }
    }
    return {};
}

std::string column_list(const TableInfo& table) {
    std::string out;
    for (const ColumnInfo& column : table.columns) {
        if (!out.empty()) out += ", ";
        out += quote_name(column.name);
    }
    return out;
}

}  // namespace

dao::DbStatus SqliteRecordset::open_keyset(std::shared_ptr<Connection> connection, TableInfo table,
                                           std::vector<int> visible, const std::string& rowid_sql,
                                           std::span<const dao::Value> params, bool read_only,
                                           std::unique_ptr<dao::Recordset>& out) {
    Statement stmt;
    if (auto status = connection->prepare(rowid_sql, stmt); !status) return status;
    if (auto status = bind_all(stmt.get(), params); !status) return status;
    std::unique_ptr<SqliteRecordset> set(new SqliteRecordset);
    bool row = true;
    while (true) {
        if (auto status = connection->step(stmt, row); !status) return status;
        if (!row) break;
        set->keys_.push_back(sqlite3_column_int64(stmt.get(), 0));
    }
    set->connection_ = std::move(connection);
    set->staged_.resize(table.columns.size());
    set->table_ = std::move(table);
    set->visible_ = std::move(visible);
    set->read_only_ = read_only;
    set->position_ = set->keys_.empty() ? kNoRow : 0;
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
        set->visible_.push_back(i);
    }
    bool row = true;
    while (true) {
        if (auto status = connection->step(stmt, row); !status) return status;
        if (!row) break;
        std::vector<Cell> cells;
        cells.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) cells.push_back(column_cell(stmt.get(), i));
        set->rows_.push_back(std::move(cells));
    }
    set->connection_ = std::move(connection);
    set->copied_ = true;
    set->read_only_ = true;
    set->position_ = set->rows_.empty() ? kNoRow : 0;
    out = std::move(set);
    return {};
}

dao::DbStatus SqliteRecordset::usable() const {
    if (closed_ || !connection_ || !connection_->is_open()) return closed_status();
    return {};
}

int SqliteRecordset::column_index(std::string_view column) const {
    const int index = table_.index_of(column);
    for (int shown : visible_) {
        if (shown == index) return index;
    }
    return -1;
}

// Moving away from a row, like closing the set, drops an edit that was not stored.
void SqliteRecordset::leave_row() {
    mode_ = Mode::Browse;
    for (auto& cell : staged_) cell.reset();
    current_.reset();
}

dao::DbStatus SqliteRecordset::MoveFirst() {
    return guarded([&]() -> dao::DbStatus {
        if (auto status = usable(); !status) return status;
        leave_row();
        if (size() == 0) return no_current_row();
        position_ = 0;
        return {};
    });
}

dao::DbStatus SqliteRecordset::MoveLast() {
    return guarded([&]() -> dao::DbStatus {
        if (auto status = usable(); !status) return status;
        leave_row();
        if (size() == 0) return no_current_row();
        position_ = size() - 1;
        return {};
    });
}

dao::DbStatus SqliteRecordset::MoveNext() {
    return guarded([&]() -> dao::DbStatus {
        if (auto status = usable(); !status) return status;
        leave_row();
        if (position_ == kNoRow) return no_current_row();
        ++position_;
        if (position_ >= size()) position_ = kNoRow;
        return {};
    });
}

dao::DbStatus SqliteRecordset::RecordCount(std::int64_t& count) {
    if (auto status = usable(); !status) return status;
    count = static_cast<std::int64_t>(size());
    return {};
}

dao::DbStatus SqliteRecordset::load_current() {
    if (current_) return {};
    if (position_ == kNoRow) return no_current_row();
    if (copied_) {
        current_ = rows_[position_];
        return {};
    }
    Statement stmt;
    if (auto status = connection_->prepare("SELECT " + column_list(table_) + " FROM " +
                                               quote_name(table_.name) + " WHERE rowid = ?1",
                                           stmt);
        !status) {
        return status;
    }
    bind_cell(stmt.get(), 1, keys_[position_]);
    bool row = false;
    if (auto status = connection_->step(stmt, row); !status) return status;
    if (!row) return {dao::DbError::NotFound, "the current row was deleted"};
    std::vector<Cell> cells;
    for (std::size_t i = 0; i < table_.columns.size(); ++i) {
        cells.push_back(column_cell(stmt.get(), static_cast<int>(i)));
    }
    current_ = std::move(cells);
    return {};
}

dao::DbStatus SqliteRecordset::GetField(std::string_view column, dao::Value& value) {
    return guarded([&]() -> dao::DbStatus {
        if (auto status = usable(); !status) return status;
        const int index = column_index(column);
        if (index < 0) return {dao::DbError::NotFound, "no column " + std::string(column)};
        const auto i = static_cast<std::size_t>(index);
        const ColumnInfo& info = table_.columns[i];
        if (mode_ != Mode::Browse && staged_[i]) {
            value = from_cell(info, *staged_[i]);
            return {};
        }
        if (mode_ == Mode::AddNew) {
            value = std::monostate{};
            return {};
        }
        if (auto status = load_current(); !status) return status;
        value = from_cell(info, (*current_)[i]);
        return {};
    });
}

dao::DbStatus SqliteRecordset::SetField(std::string_view column, const dao::Value& value) {
    return guarded([&]() -> dao::DbStatus {
        if (auto status = usable(); !status) return status;
        if (mode_ == Mode::Browse) {
            return {dao::DbError::NotEditing, "a field is set after Edit or AddNew"};
        }
        const int index = column_index(column);
        if (index < 0) return {dao::DbError::NotFound, "no column " + std::string(column)};
        const auto i = static_cast<std::size_t>(index);
        Cell cell;
        if (auto status = to_cell(table_.columns[i], value, cell); !status) return status;
        staged_[i] = std::move(cell);
        return {};
    });
}

dao::DbStatus SqliteRecordset::Edit() {
    return guarded([&]() -> dao::DbStatus {
        if (auto status = usable(); !status) return status;
        if (read_only_) return {dao::DbError::NotUpdatable, "this set cannot be changed"};
        leave_row();
        if (position_ == kNoRow) return no_current_row();
        // The edit starts from the row as it is now, not as it was when the set last read it.
        if (auto status = load_current(); !status) return status;
        mode_ = Mode::Edit;
        return {};
    });
}

dao::DbStatus SqliteRecordset::AddNew() {
    return guarded([&]() -> dao::DbStatus {
        if (auto status = usable(); !status) return status;
        if (read_only_) return {dao::DbError::NotUpdatable, "this set cannot be changed"};
        leave_row();
        mode_ = Mode::AddNew;
        return {};
    });
}

dao::DbStatus SqliteRecordset::store_edit() {
    std::string sql;
    std::vector<Cell> params;
    for (std::size_t i = 0; i < staged_.size(); ++i) {
        if (!staged_[i]) continue;
        sql += sql.empty() ? "UPDATE " + quote_name(table_.name) + " SET " : ", ";
        params.push_back(*staged_[i]);
        sql += quote_name(table_.columns[i].name) + " = ?" + std::to_string(params.size());
    }
    if (sql.empty()) return {};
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
    std::string names, marks;
    std::vector<Cell> params;
    for (std::size_t i = 0; i < staged_.size(); ++i) {
        if (!staged_[i]) continue;
        if (!names.empty()) {
            names += ", ";
            marks += ", ";
        }
        params.push_back(*staged_[i]);
        names += quote_name(table_.columns[i].name);
        marks += "?" + std::to_string(params.size());
    }
    const std::string sql = "INSERT INTO " + quote_name(table_.name) +
                            (names.empty() ? std::string(" DEFAULT VALUES")
                                           : " (" + names + ") VALUES (" + marks + ")");

    if (auto status = connection_->begin(); !status) return status;
    auto status = connection_->run(sql, params);
    const std::int64_t rowid = sqlite3_last_insert_rowid(connection_->handle());
    if (status) status = connection_->commit();
    if (!status) {
        connection_->rollback();
        return status;
    }
    keys_.push_back(rowid);
    return {};
}

// Every stored row is one transaction: the row is either fully stored or left as it was.
dao::DbStatus SqliteRecordset::Update() {
    return guarded([&]() -> dao::DbStatus {
        if (auto status = usable(); !status) return status;
        if (mode_ == Mode::Browse) {
            return {dao::DbError::NotEditing, "Update without Edit or AddNew"};
        }
        const auto status = mode_ == Mode::Edit ? store_edit() : store_new();
        // A row that could not be stored keeps its pending values, as an edit does until the
        // set moves on, so that the caller may try again.
        if (status) {
            const std::size_t keep = position_;
            leave_row();
            position_ = keep;
        }
        return status;
    });
}

dao::DbStatus SqliteRecordset::SetFilter(std::string_view filter) {
    return guarded([&]() -> dao::DbStatus {
        if (auto status = usable(); !status) return status;
        filter_ = filter;
        return {};
    });
}

dao::DbStatus SqliteRecordset::OpenRecordset(std::unique_ptr<dao::Recordset>& out) {
    return guarded([&]() -> dao::DbStatus {
        if (auto status = usable(); !status) return status;
        if (copied_ && !filter_.empty()) {
            return {dao::DbError::NotUpdatable, "a copied query cannot be filtered again"};
        }
        std::unique_ptr<SqliteRecordset> set(new SqliteRecordset);
        set->connection_ = connection_;
        set->table_ = table_;
        set->visible_ = visible_;
        set->copied_ = copied_;
        set->read_only_ = read_only_;
        set->rows_ = rows_;
        set->staged_.resize(table_.columns.size());
        if (filter_.empty()) {
            set->keys_ = keys_;
        } else {
            Translation filter;
            if (auto status = translate_filter(filter_, table_, filter); !status) return status;
            Statement stmt;
            if (auto status = connection_->prepare(
                    "SELECT rowid FROM " + quote_name(table_.name) + " WHERE (" + filter.sql + ")",
                    stmt);
                !status) {
                return status;
            }
            std::unordered_set<std::int64_t> matching;
            bool row = true;
            while (true) {
                if (auto status = connection_->step(stmt, row); !status) return status;
                if (!row) break;
                matching.insert(sqlite3_column_int64(stmt.get(), 0));
            }
            for (std::int64_t key : keys_) {
                if (matching.count(key)) set->keys_.push_back(key);
            }
        }
        set->position_ = set->size() == 0 ? kNoRow : 0;
        out = std::move(set);
        return {};
    });
}

void SqliteRecordset::Close() {
    leave_row();
    closed_ = true;
    connection_.reset();
    keys_.clear();
    rows_.clear();
}

}  // namespace sandpiper::db
