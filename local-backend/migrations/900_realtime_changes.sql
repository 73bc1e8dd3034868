-- Change notifications for Realtime. An AFTER trigger on each published table
-- sends a small message on the channel "realtime_changes": the table, the kind
-- of change and the primary key. Realtime reads inserted and updated rows back
-- as each subscriber, so row security decides who sees them. The old row of a
-- deletion (and of an update on a REPLICA IDENTITY FULL table) travels with the
-- message because it can no longer be read back.
--
-- NOTIFY payloads are limited to 8000 bytes, and an oversized pg_notify would
-- fail the writer's transaction; a message that does not fit is parked in
-- realtime.pending_changes and only its id is sent.

create schema if not exists realtime;
revoke all on schema realtime from public;

create table if not exists realtime.pending_changes (
  id bigserial primary key,
  created_at timestamptz not null default clock_timestamp(),
  change jsonb not null
);
create index if not exists pending_changes_created_at on realtime.pending_changes (created_at);

create or replace function realtime.notify_change() returns trigger
language plpgsql
security definer
set search_path = pg_catalog
as $$
declare
  key_columns text[];
  new_row jsonb;
  old_row jsonb;
  replica_full boolean;
  message jsonb;
  parked_id bigint;
begin
  select array_agg(a.attname::text order by k.ord)
    into key_columns
    from pg_index i
    cross join lateral unnest(i.indkey) with ordinality as k(attnum, ord)
    join pg_attribute a on a.attrelid = i.indrelid and a.attnum = k.attnum
   where i.indrelid = TG_RELID and i.indisprimary;

  if TG_OP <> 'INSERT' then old_row := to_jsonb(OLD); end if;
  if TG_OP <> 'DELETE' then new_row := to_jsonb(NEW); end if;
  select c.relreplident = 'f' into replica_full from pg_class c where c.oid = TG_RELID;

  message := jsonb_build_object(
    'schema', TG_TABLE_SCHEMA,
    'table', TG_TABLE_NAME,
    'type', TG_OP,
    'commit_timestamp', to_char(clock_timestamp() at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'),
    'key_columns', to_jsonb(coalesce(key_columns, '{}'::text[])),
    'key', (select jsonb_object_agg(c, coalesce(new_row, old_row) -> c) from unnest(key_columns) c),
    'old_key', (select jsonb_object_agg(c, old_row -> c) from unnest(key_columns) c),
    'old_row', case when TG_OP = 'DELETE' or (TG_OP = 'UPDATE' and replica_full) then old_row end,
    'replica_full', replica_full
  );

  if octet_length(message::text) > 7500 then
    delete from realtime.pending_changes where created_at < clock_timestamp() - interval '10 minutes';
    insert into realtime.pending_changes (change) values (message) returning id into parked_id;
    message := jsonb_build_object('parked', parked_id);
  end if;
  perform pg_notify('realtime_changes', message::text);
  return null;
end
$$;

revoke all on function realtime.notify_change() from public;

-- Publish the application's tables that exist.
do $$
declare
  t text;
begin
  foreach t in array array['time_entries', 'projects', 'clients', 'organizations', 'notifications', 'profiles'] loop
    if to_regclass('public.' || quote_ident(t)) is not null then
      execute format('drop trigger if exists realtime_changes on public.%I', t);
      execute format(
        'create trigger realtime_changes after insert or update or delete on public.%I '
        'for each row execute function realtime.notify_change()', t);
    end if;
  end loop;
end
$$;
