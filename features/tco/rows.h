// The column lists of the read model and the mapping of one result row onto a domain record.
// A NULL in a column that must hold a value, or a date or time stamp that does not read, fails
// the row with an error naming the column.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/db/db.h"
#include "internal/model/records.h"

namespace kamvoral::tco {

// Columns of `cars`; the last one tells whether a registration-document scan is stored.
inline constexpr std::string_view kCarColumns =
    "id, make, model, model_year, category, name, drivetrain, fuel_consumption_l100km, "
    "fuel_price_per_l, consumption_kwh100km, price_per_kwh, electric_share, electric_range_km, "
    "currency, current_km, estimated_sell_price, vin, new_price, depreciation_method, "
    "is_collector_vehicle, mfk_canton, mfk_last_date, mfk_next_due, mfk_convocation_date, "
    "is_historical, driving_style, photo_updated_at, owner_profile_id, created_at, updated_at, "
    "vehicle_group, gross_weight_kg, emission_class, is_primary, first_registration, "
    "license_plate, nickname, displacement_ccm, power_kw, kerb_weight_kg, seats, color, "
    "stammnummer, type_approval, payload_kg, trailer_load_kg, "
    "(scan_asset_key IS NOT NULL AND scan_asset_key != '')";

// Columns of `entries`; the last one tells whether a scanned invoice is stored.
inline constexpr std::string_view kEntryColumns =
    "id, car_id, date, description, amount, km, created_at, positions_json, category, quantity, "
    "unit, distance, source_id, service_items_json, "
    "(invoice_asset_key IS NOT NULL AND invoice_asset_key != '')";

inline constexpr std::string_view kRecurringChargeColumns =
    "id, car_id, category, amount, period, start_date, end_date, created_at";
inline constexpr std::string_view kServiceIntervalColumns =
    "id, car_id, item, every_km, every_months, last_km, last_date, created_at";
inline constexpr std::string_view kBatteryReadingColumns =
    "id, car_id, date, km, soh_pct, source, note, created_at";
inline constexpr std::string_view kServiceRecordColumns =
    "id, car_id, date, performed_km, scheduled_km, next_service_km, next_service_date, "
    "service_type, catalog_items, vendor, oil_spec, source, created_at, "
    "(scan_asset_key IS NOT NULL AND scan_asset_key != '')";
inline constexpr std::string_view kChargeSourceColumns =
    "id, profile_id, car_id, label, chf_per_kwh, created_at";
inline constexpr std::string_view kCarShareColumns = "id, car_id, profile_id, role, created_at";

// The owner a stored owner column stands for: "default" when NULL or empty.
std::string OwnerOf(const std::optional<std::string>& owner_column);

Result<model::Car> ScanCar(const db::Row& row);
Result<model::Entry> ScanEntry(const db::Row& row);
Result<model::RecurringCharge> ScanRecurringCharge(const db::Row& row);
Result<model::ServiceInterval> ScanServiceInterval(const db::Row& row);
Result<model::BatteryReading> ScanBatteryReading(const db::Row& row);
Result<model::ServiceRecord> ScanServiceRecord(const db::Row& row);
Result<model::ChargeSource> ScanChargeSource(const db::Row& row);
Result<model::CarShare> ScanCarShare(const db::Row& row);

}  // namespace kamvoral::tco
