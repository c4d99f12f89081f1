// The file format: every schema change since the first release, in the order of application.
// A file at any earlier version is brought to the current schema by running the ones it lacks.
// Never edit a migration that has shipped; add a new one at the end.
//
// Version 28 was released before version 27, so it comes first in the list.
#include "internal/db/db.h"

namespace kamvoral::db {
namespace {

// Each element pairs a version number and a title with a SQLite script, and later scripts build on
// the tables and columns that earlier ones leave behind. Where data changes place, it is copied
// before its source goes: 13 turns the fixed-cost columns into recurring_charges rows before 14
// drops them, and 46 copies photos before dropping their columns. SQLite cannot alter a CHECK in
// place, so 15 and 26 rebuild entries through entries_new. Such a rebuild must name every column
// to keep and create the indexes again, because DROP TABLE removes them. 26 first maps every
// category to an allowed value, or the copy would fail its CHECK.
constexpr Migration kMigrations[] = {
    {1, "initial schema", R"sql(
CREATE TABLE cars (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  fuel_consumption_l100km REAL NOT NULL DEFAULT 8.0,
  fuel_price_per_l REAL NOT NULL DEFAULT 1.95,
  tax_per_year REAL NOT NULL DEFAULT 400,
  insurance_per_year REAL NOT NULL DEFAULT 1100,
  currency TEXT NOT NULL DEFAULT 'CHF',
  current_km INTEGER,
  estimated_sell_price REAL,
  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE entries (
  id TEXT PRIMARY KEY,
  car_id TEXT NOT NULL REFERENCES cars(id) ON DELETE CASCADE,
  date DATE NOT NULL,
  description TEXT NOT NULL,
  type TEXT NOT NULL CHECK (type IN ('buy', 'sell', 'service', 'repair', 'upgrade', 'asset', 'other')),
  amount REAL NOT NULL,
  km INTEGER NOT NULL,
  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX idx_entries_car_id ON entries(car_id);
CREATE INDEX idx_entries_date ON entries(car_id, date);
)sql"},

    {2, "add car make model year category", R"sql(
ALTER TABLE cars ADD COLUMN make TEXT NOT NULL DEFAULT '';
ALTER TABLE cars ADD COLUMN model TEXT NOT NULL DEFAULT '';
ALTER TABLE cars ADD COLUMN model_year INTEGER NOT NULL DEFAULT 0;
ALTER TABLE cars ADD COLUMN category TEXT NOT NULL DEFAULT 'sedan';
-- "VW Golf Variant" -> make "VW", model "Golf Variant"; a one-word name is the make alone.
UPDATE cars SET
  make = CASE WHEN instr(name, ' ') > 0 THEN substr(name, 1, instr(name, ' ') - 1) ELSE name END,
  model = CASE WHEN instr(name, ' ') > 0 THEN substr(name, instr(name, ' ') + 1) ELSE '' END
WHERE make = '' OR model = '';
)sql"},

    {3, "add car photos", R"sql(
ALTER TABLE cars ADD COLUMN photo_thumb BLOB;
ALTER TABLE cars ADD COLUMN photo_full BLOB;
ALTER TABLE cars ADD COLUMN photo_updated_at DATETIME;
)sql"},

    {4, "add parking_month_chf to cars", R"sql(
ALTER TABLE cars ADD COLUMN parking_month_chf REAL NOT NULL DEFAULT 0;
)sql"},

    {5, "settings table + car stammdaten (vin, new_price)", R"sql(
CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL,
  updated_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
INSERT OR IGNORE INTO settings (key, value) VALUES
  ('imputed_interest_rate', '0.03'),
  ('depreciation_rate', '0.15'),
  ('default_currency', 'CHF'),
  ('ocr_enabled', 'true'),
  ('ocr_provider', 'mistral'),
  ('ocr_api_key', ''),
  ('ocr_monthly_cap', '10');
ALTER TABLE cars ADD COLUMN vin TEXT;
ALTER TABLE cars ADD COLUMN new_price REAL;
)sql"},

    {6, "add positions_json to entries", R"sql(
ALTER TABLE entries ADD COLUMN positions_json TEXT;
)sql"},

    {7, "MFK tracking fields on cars (§8)", R"sql(
ALTER TABLE cars ADD COLUMN mfk_canton TEXT;
ALTER TABLE cars ADD COLUMN mfk_last_date DATE;
ALTER TABLE cars ADD COLUMN mfk_next_due DATE;
ALTER TABLE cars ADD COLUMN mfk_convocation_date DATE;
)sql"},

    {8, "add is_historical to cars (§8)", R"sql(
ALTER TABLE cars ADD COLUMN is_historical INTEGER NOT NULL DEFAULT 0;
)sql"},

    {9, "profiles + cars.owner_profile_id (§6)", R"sql(
CREATE TABLE profiles (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  email TEXT,
  external_id TEXT,
  is_default INTEGER NOT NULL DEFAULT 0,
  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE UNIQUE INDEX idx_profiles_external_id ON profiles(external_id) WHERE external_id IS NOT NULL;
INSERT INTO profiles (id, name, is_default) VALUES ('default', 'Mein Profil', 1);
ALTER TABLE cars ADD COLUMN owner_profile_id TEXT REFERENCES profiles(id);
UPDATE cars SET owner_profile_id = 'default';
)sql"},

    {10, "settings per-profile (§6)", R"sql(
CREATE TABLE settings_new (
  profile_id TEXT NOT NULL DEFAULT 'default',
  key TEXT NOT NULL,
  value TEXT NOT NULL,
  updated_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (profile_id, key)
);
INSERT INTO settings_new (profile_id, key, value, updated_at)
  SELECT 'default', key, value, COALESCE(updated_at, CURRENT_TIMESTAMP) FROM settings;
DROP TABLE settings;
ALTER TABLE settings_new RENAME TO settings;
)sql"},

    {11, "add category (cost bucket) to entries (§10)", R"sql(
ALTER TABLE entries ADD COLUMN category TEXT NOT NULL DEFAULT '';
)sql"},

    {12, "recurring_charges table (§10)", R"sql(
CREATE TABLE recurring_charges (
  id TEXT PRIMARY KEY,
  car_id TEXT NOT NULL REFERENCES cars(id) ON DELETE CASCADE,
  category TEXT NOT NULL,
  amount REAL NOT NULL,
  period TEXT NOT NULL DEFAULT 'year',
  start_date DATE,
  end_date DATE,
  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX idx_recurring_charges_car ON recurring_charges(car_id);
)sql"},

    {13, "backfill recurring_charges from legacy Car fields (§10 4d)", R"sql(
-- One snapshot of the vehicles without any charge, so the second and third step still see a
-- vehicle that the first step gave its insurance.
CREATE TEMP TABLE backfill_cars AS
  SELECT id, insurance_per_year, tax_per_year, parking_month_chf FROM cars
  WHERE id NOT IN (SELECT car_id FROM recurring_charges);
INSERT INTO recurring_charges (id, car_id, category, amount, period)
  SELECT lower(hex(randomblob(16))), id, 'insurance', insurance_per_year, 'year'
  FROM backfill_cars WHERE insurance_per_year > 0;
INSERT INTO recurring_charges (id, car_id, category, amount, period)
  SELECT lower(hex(randomblob(16))), id, 'tax', tax_per_year, 'year'
  FROM backfill_cars WHERE tax_per_year > 0;
INSERT INTO recurring_charges (id, car_id, category, amount, period)
  SELECT lower(hex(randomblob(16))), id, 'parking_fixed', parking_month_chf, 'month'
  FROM backfill_cars WHERE parking_month_chf > 0;
DROP TABLE backfill_cars;
)sql"},

    {14, "drop legacy fixed-cost columns from cars (§10 4d)", R"sql(
ALTER TABLE cars DROP COLUMN tax_per_year;
ALTER TABLE cars DROP COLUMN insurance_per_year;
ALTER TABLE cars DROP COLUMN parking_month_chf;
)sql"},

    {15, "energy fills: entry columns + 'energy' type (§11)", R"sql(
CREATE TABLE entries_new (
  id TEXT PRIMARY KEY,
  car_id TEXT NOT NULL REFERENCES cars(id) ON DELETE CASCADE,
  date DATE NOT NULL,
  description TEXT NOT NULL,
  type TEXT NOT NULL CHECK (type IN ('buy', 'sell', 'service', 'repair', 'upgrade', 'asset', 'other', 'energy')),
  amount REAL NOT NULL,
  km INTEGER NOT NULL,
  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  positions_json TEXT,
  category TEXT NOT NULL DEFAULT '',
  quantity REAL,
  unit TEXT,
  distance INTEGER,
  source_id TEXT
);
INSERT INTO entries_new (id, car_id, date, description, type, amount, km, created_at,
                         positions_json, category)
  SELECT id, car_id, date, description, type, amount, km, created_at, positions_json, category
  FROM entries;
DROP TABLE entries;
ALTER TABLE entries_new RENAME TO entries;
CREATE INDEX idx_entries_car_id ON entries(car_id);
CREATE INDEX idx_entries_date ON entries(car_id, date);
)sql"},

    {16, "charge_sources for EV per-kWh pricing (§11)", R"sql(
CREATE TABLE charge_sources (
  id TEXT PRIMARY KEY,
  profile_id TEXT NOT NULL DEFAULT 'default',
  car_id TEXT REFERENCES cars(id) ON DELETE CASCADE,
  label TEXT NOT NULL,
  chf_per_kwh REAL NOT NULL DEFAULT 0,
  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX idx_charge_sources_profile ON charge_sources(profile_id);
INSERT INTO charge_sources (id, profile_id, car_id, label, chf_per_kwh) VALUES
  (lower(hex(randomblob(16))), 'default', NULL, 'Zuhause', 0.18),
  (lower(hex(randomblob(16))), 'default', NULL, 'Öffentlich AC', 0.45),
  (lower(hex(randomblob(16))), 'default', NULL, 'Öffentlich DC', 0.60);
)sql"},

    {17, "service_intervals + driving_style (§12)", R"sql(
CREATE TABLE service_intervals (
  id TEXT PRIMARY KEY,
  car_id TEXT NOT NULL REFERENCES cars(id) ON DELETE CASCADE,
  item TEXT NOT NULL,
  every_km INTEGER NOT NULL DEFAULT 0,
  every_months INTEGER NOT NULL DEFAULT 0,
  last_km INTEGER,
  last_date DATE,
  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX idx_service_intervals_car ON service_intervals(car_id);
ALTER TABLE cars ADD COLUMN driving_style REAL NOT NULL DEFAULT 0.5;
)sql"},

    {18, "service_items_json on entries (§15)", R"sql(
ALTER TABLE entries ADD COLUMN service_items_json TEXT;
)sql"},

    {19, "drivetrain on cars (§15)", R"sql(
ALTER TABLE cars ADD COLUMN drivetrain TEXT NOT NULL DEFAULT '';
)sql"},

    {20, "rated electricity consumption on cars (§15)", R"sql(
ALTER TABLE cars ADD COLUMN consumption_kwh100km REAL NOT NULL DEFAULT 0;
ALTER TABLE cars ADD COLUMN price_per_kwh REAL NOT NULL DEFAULT 0;
)sql"},

    {21, "phev electric share on cars (§15)", R"sql(
ALTER TABLE cars ADD COLUMN electric_share REAL NOT NULL DEFAULT 0.5;
)sql"},

    {22, "phev electric range on cars (§15)", R"sql(
ALTER TABLE cars ADD COLUMN electric_range_km REAL NOT NULL DEFAULT 0;
)sql"},

    {23, "battery_readings (§16)", R"sql(
CREATE TABLE battery_readings (
  id TEXT PRIMARY KEY,
  car_id TEXT NOT NULL REFERENCES cars(id) ON DELETE CASCADE,
  date DATE NOT NULL,
  km INTEGER,
  soh_pct REAL NOT NULL,
  source TEXT NOT NULL,
  note TEXT,
  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX idx_battery_readings_car ON battery_readings(car_id);
)sql"},

    {24, "depreciation method + collector flag on cars (§3)", R"sql(
ALTER TABLE cars ADD COLUMN depreciation_method TEXT NOT NULL DEFAULT 'manual';
ALTER TABLE cars ADD COLUMN is_collector_vehicle INTEGER NOT NULL DEFAULT 0;
)sql"},

    {25, "two-phase degressive depreciation defaults (§3)", R"sql(
INSERT OR IGNORE INTO settings (profile_id, key, value) VALUES
  ('default', 'depreciation_year1_drop', '0.20'),
  ('default', 'depreciation_annual_rate', '0.10'),
  ('default', 'depreciation_ev_factor', '1.25');
)sql"},

    {26, "merge entry type+category into a single kind (§10)", R"sql(
UPDATE entries SET category = 'buy' WHERE type = 'buy';
UPDATE entries SET category = 'sell' WHERE type = 'sell';
UPDATE entries SET category = 'upgrade' WHERE type = 'upgrade' AND category IN ('', 'upgrade');
UPDATE entries SET category = 'other' WHERE type = 'asset';
UPDATE entries SET category = 'other' WHERE type = 'other' AND category = '';
UPDATE entries SET category = 'fuel'
  WHERE type = 'energy' AND (category IS NULL OR category = '') AND (unit IS NULL OR unit <> 'kWh');
UPDATE entries SET category = 'electricity'
  WHERE type = 'energy' AND (category IS NULL OR category = '') AND unit = 'kWh';
UPDATE entries SET category = 'werkstatt'
  WHERE type IN ('service', 'repair') AND (category IS NULL OR category IN ('', 'service', 'repair'));
UPDATE entries SET category = 'other'
  WHERE category IS NULL OR category NOT IN ('buy', 'sell', 'werkstatt', 'tires', 'upgrade',
    'cleaning', 'parking_adhoc', 'fee', 'other', 'fuel', 'electricity');
CREATE TABLE entries_new (
  id TEXT PRIMARY KEY,
  car_id TEXT NOT NULL REFERENCES cars(id) ON DELETE CASCADE,
  date DATE NOT NULL,
  description TEXT NOT NULL,
  amount REAL NOT NULL,
  km INTEGER NOT NULL,
  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  positions_json TEXT,
  category TEXT NOT NULL DEFAULT '' CHECK (category IN ('buy', 'sell', 'werkstatt', 'tires',
    'upgrade', 'cleaning', 'parking_adhoc', 'fee', 'other', 'fuel', 'electricity')),
  quantity REAL,
  unit TEXT,
  distance INTEGER,
  source_id TEXT,
  service_items_json TEXT
);
INSERT INTO entries_new (id, car_id, date, description, amount, km, created_at, positions_json,
                         category, quantity, unit, distance, source_id, service_items_json)
  SELECT id, car_id, date, description, amount, km, created_at, positions_json,
         category, quantity, unit, distance, source_id, service_items_json
  FROM entries;
DROP TABLE entries;
ALTER TABLE entries_new RENAME TO entries;
CREATE INDEX idx_entries_car_id ON entries(car_id);
CREATE INDEX idx_entries_date ON entries(car_id, date);
)sql"},

    {28, "§24 vehicle_group + gross_weight_kg + emission_class", R"sql(
ALTER TABLE cars ADD COLUMN vehicle_group TEXT NOT NULL DEFAULT 'car';
ALTER TABLE cars ADD COLUMN gross_weight_kg INTEGER NOT NULL DEFAULT 0;
ALTER TABLE cars ADD COLUMN emission_class INTEGER NOT NULL DEFAULT 0;
UPDATE cars SET vehicle_group = 'moto' WHERE category = 'motorcycle';
UPDATE cars SET vehicle_group = 'rv' WHERE category = 'rv';
UPDATE cars SET vehicle_group = 'trailer' WHERE category = 'trailer';
UPDATE cars SET vehicle_group = 'truck' WHERE category = 'truck';
)sql"},

    {27, "car_shares — §1 group/share visibility across profiles", R"sql(
CREATE TABLE car_shares (
  id TEXT PRIMARY KEY,
  car_id TEXT NOT NULL REFERENCES cars(id) ON DELETE CASCADE,
  profile_id TEXT NOT NULL REFERENCES profiles(id) ON DELETE CASCADE,
  role TEXT NOT NULL DEFAULT 'viewer',
  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  UNIQUE (car_id, profile_id)
);
CREATE INDEX idx_car_shares_car_id ON car_shares(car_id);
CREATE INDEX idx_car_shares_profile_id ON car_shares(profile_id);
)sql"},

    {29, "primary flag + Erstzulassung + license plate + nickname on cars (§14)", R"sql(
ALTER TABLE cars ADD COLUMN is_primary INTEGER NOT NULL DEFAULT 0;
ALTER TABLE cars ADD COLUMN first_registration DATE;
ALTER TABLE cars ADD COLUMN license_plate TEXT;
ALTER TABLE cars ADD COLUMN nickname TEXT;
)sql"},

    {30, "accounts + profiles.account_id + account_settings (§28)", R"sql(
CREATE TABLE accounts (
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
ALTER TABLE profiles ADD COLUMN account_id TEXT REFERENCES accounts(id);
CREATE INDEX idx_profiles_account_id ON profiles(account_id);
CREATE TABLE account_settings (
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  key TEXT NOT NULL,
  value TEXT NOT NULL,
  updated_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (account_id, key)
);
)sql"},

    {31, "profiles.password_hash (§25 phase 1: password auth)", R"sql(
ALTER TABLE profiles ADD COLUMN password_hash TEXT;
)sql"},

    {32, "app_secrets (§25 phase 1: session-signing secret)", R"sql(
CREATE TABLE app_secrets (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL,
  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
)sql"},

    {33, "webauthn_users + webauthn_credentials (§25 phase 2: passkey)", R"sql(
CREATE TABLE webauthn_users (
  id TEXT PRIMARY KEY,
  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  rpid TEXT NOT NULL,
  profile_id TEXT NOT NULL REFERENCES profiles(id) ON DELETE CASCADE,
  handle BLOB NOT NULL
);
CREATE UNIQUE INDEX idx_webauthn_users_profile ON webauthn_users(rpid, profile_id);
CREATE UNIQUE INDEX idx_webauthn_users_handle ON webauthn_users(rpid, handle);
CREATE TABLE webauthn_credentials (
  id TEXT PRIMARY KEY,
  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  last_used_at DATETIME,
  rpid TEXT NOT NULL,
  profile_id TEXT NOT NULL REFERENCES profiles(id) ON DELETE CASCADE,
  credential_id BLOB NOT NULL,
  aaguid BLOB,
  public_key BLOB NOT NULL,
  attestation_type TEXT NOT NULL DEFAULT '',
  attestation_format TEXT NOT NULL DEFAULT '',
  attestation BLOB,
  transport TEXT NOT NULL DEFAULT '',
  sign_count INTEGER NOT NULL DEFAULT 0,
  clone_warning INTEGER NOT NULL DEFAULT 0,
  attachment TEXT NOT NULL DEFAULT '',
  flags INTEGER NOT NULL DEFAULT 0,
  present INTEGER NOT NULL DEFAULT 0,
  verified INTEGER NOT NULL DEFAULT 0,
  backup_eligible INTEGER NOT NULL DEFAULT 0,
  backup_state INTEGER NOT NULL DEFAULT 0,
  name TEXT NOT NULL
);
CREATE UNIQUE INDEX idx_webauthn_credentials_kid ON webauthn_credentials(rpid, credential_id);
CREATE INDEX idx_webauthn_credentials_profile ON webauthn_credentials(rpid, profile_id);
)sql"},

    {34, "service_records (§30 service-booklet OCR)", R"sql(
CREATE TABLE service_records (
  id TEXT PRIMARY KEY,
  car_id TEXT NOT NULL REFERENCES cars(id) ON DELETE CASCADE,
  date DATE NOT NULL,
  performed_km INTEGER,
  scheduled_km INTEGER,
  next_service_km INTEGER,
  next_service_date DATE,
  service_type TEXT NOT NULL DEFAULT '',
  catalog_items TEXT NOT NULL DEFAULT '[]',
  vendor TEXT NOT NULL DEFAULT '',
  oil_spec TEXT NOT NULL DEFAULT '',
  source TEXT NOT NULL DEFAULT 'booklet_ocr',
  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX idx_service_records_car ON service_records(car_id, date);
)sql"},

    {35, "fold ocr_enabled into master ai_enabled (§33)", R"sql(
INSERT OR IGNORE INTO settings (profile_id, key, value, updated_at)
  SELECT profile_id, 'ai_enabled', value, updated_at FROM settings WHERE key = 'ocr_enabled';
INSERT OR IGNORE INTO settings (profile_id, key, value) VALUES ('default', 'ai_enabled', 'true');
DELETE FROM settings WHERE key = 'ocr_enabled';
)sql"},

    {36, "upload_staging — §31 multi-file drag-drop intake staging", R"sql(
CREATE TABLE upload_staging (
  id TEXT PRIMARY KEY,
  profile_id TEXT NOT NULL,
  car_id TEXT NOT NULL REFERENCES cars(id) ON DELETE CASCADE,
  filename TEXT NOT NULL DEFAULT '',
  content_type TEXT NOT NULL DEFAULT '',
  page_count INTEGER NOT NULL DEFAULT 1,
  bytes BLOB NOT NULL,
  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX idx_upload_staging_scope ON upload_staging(profile_id, car_id);
CREATE INDEX idx_upload_staging_created ON upload_staging(created_at);
)sql"},

    {37, "upload_staging.batch_id — §31 Phase 2 server-driven intake", R"sql(
ALTER TABLE upload_staging ADD COLUMN batch_id TEXT NOT NULL DEFAULT '';
CREATE INDEX idx_upload_staging_batch ON upload_staging(profile_id, car_id, batch_id);
)sql"},

    {38, "upload_staging.slot/thumb/kind — §31 DB-backed intake rail", R"sql(
ALTER TABLE upload_staging ADD COLUMN slot INTEGER NOT NULL DEFAULT 0;
ALTER TABLE upload_staging ADD COLUMN thumb TEXT NOT NULL DEFAULT '';
ALTER TABLE upload_staging ADD COLUMN kind TEXT NOT NULL DEFAULT 'invoice';
)sql"},

    {39, "upload_staging.angle/crop — §31 Phase 3 pre-scan transform", R"sql(
ALTER TABLE upload_staging ADD COLUMN angle REAL NOT NULL DEFAULT 0;
ALTER TABLE upload_staging ADD COLUMN crop TEXT NOT NULL DEFAULT '';
)sql"},

    {40, "§5 Phase 1 Fahrzeugausweis Stammdaten — displacement/power/kerb weight/seats", R"sql(
ALTER TABLE cars ADD COLUMN displacement_ccm INTEGER NOT NULL DEFAULT 0;
ALTER TABLE cars ADD COLUMN power_kw REAL NOT NULL DEFAULT 0;
ALTER TABLE cars ADD COLUMN kerb_weight_kg INTEGER NOT NULL DEFAULT 0;
ALTER TABLE cars ADD COLUMN seats INTEGER NOT NULL DEFAULT 0;
)sql"},

    {41, "§5 Phase 2 Fahrzeugausweis Stammdaten — colour/Stammnummer/type approval", R"sql(
ALTER TABLE cars ADD COLUMN color TEXT;
ALTER TABLE cars ADD COLUMN stammnummer TEXT;
ALTER TABLE cars ADD COLUMN type_approval TEXT;
)sql"},

    {42, "§5 Phase 3 Fahrzeugausweis Stammdaten — payload/trailer load (commercial)", R"sql(
ALTER TABLE cars ADD COLUMN payload_kg INTEGER NOT NULL DEFAULT 0;
ALTER TABLE cars ADD COLUMN trailer_load_kg INTEGER NOT NULL DEFAULT 0;
)sql"},

    {43, "car_assets — §21 user asset storage (blob store backing)", R"sql(
CREATE TABLE IF NOT EXISTS car_assets (
  key TEXT PRIMARY KEY,
  data BLOB NOT NULL,
  content_type TEXT NOT NULL DEFAULT 'image/jpeg',
  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
)sql"},

    {44, "entries.invoice_asset_key + service_records.scan_asset_key — §21 OCR source retention",
     R"sql(
ALTER TABLE entries ADD COLUMN invoice_asset_key TEXT;
ALTER TABLE service_records ADD COLUMN scan_asset_key TEXT;
)sql"},

    {45, "cars.scan_asset_key — §21/§35 retained Fahrzeugausweis scan", R"sql(
ALTER TABLE cars ADD COLUMN scan_asset_key TEXT;
)sql"},

    {46, "§21 move car-photo blobs out of cars into car_assets", R"sql(
-- A key already in car_assets (a photo stored there by a newer writer) is kept as it is; the
-- copy in cars is the older one.
INSERT INTO car_assets (key, data, content_type)
  SELECT 'car-photo/' || (CASE WHEN owner_profile_id IS NULL OR owner_profile_id = ''
                               THEN 'default' ELSE owner_profile_id END)
         || '/' || id || '-thumb.jpg',
         CAST(photo_thumb AS BLOB), 'image/jpeg'
  FROM cars WHERE photo_thumb IS NOT NULL AND length(CAST(photo_thumb AS BLOB)) > 0
  ON CONFLICT (key) DO NOTHING;
INSERT INTO car_assets (key, data, content_type)
  SELECT 'car-photo/' || (CASE WHEN owner_profile_id IS NULL OR owner_profile_id = ''
                               THEN 'default' ELSE owner_profile_id END)
         || '/' || id || '-full.jpg',
         CAST(photo_full AS BLOB), 'image/jpeg'
  FROM cars WHERE photo_full IS NOT NULL AND length(CAST(photo_full AS BLOB)) > 0
  ON CONFLICT (key) DO NOTHING;
ALTER TABLE cars DROP COLUMN photo_thumb;
ALTER TABLE cars DROP COLUMN photo_full;
)sql"},

    {47, "email delivery log (local async mailer)", R"sql(
CREATE TABLE sent_emails (
  id INTEGER PRIMARY KEY,
  recipient TEXT NOT NULL,
  subject TEXT NOT NULL,
  status TEXT NOT NULL,
  error TEXT,
  created_at DATETIME NOT NULL
);
CREATE INDEX idx_sent_emails_recipient_time ON sent_emails(recipient, created_at);
CREATE INDEX idx_sent_emails_time ON sent_emails(created_at);
)sql"},

    {48, "§34 car_insights — per-car cost narrative cache", R"sql(
CREATE TABLE car_insights (
  car_id TEXT NOT NULL REFERENCES cars(id) ON DELETE CASCADE,
  locale TEXT NOT NULL,
  input_hash TEXT NOT NULL,
  narrative TEXT NOT NULL,
  source TEXT NOT NULL,
  model TEXT,
  generated_at DATETIME NOT NULL,
  PRIMARY KEY (car_id, locale)
);
)sql"},
};

}  // namespace

// The span views the static array without copying it, so it stays valid for the whole run of the
// program, and its length follows the array when an element is added. Elements come in array
// order, which is not numeric order: 26, 28, 27, 29. A caller therefore has to walk the span as it
// stands and test each version on its own. A file that has 1 to 26 and 28 still lacks 27, which a
// comparison with its highest version, 28, would pass over.
std::span<const Migration> Migrations() { return kMigrations; }

}  // namespace kamvoral::db
