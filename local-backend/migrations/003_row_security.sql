-- Who may see and change what: a user reaches only the rows of businesses they
-- own, and only their own profile. Grants are broad, as on the hosted service;
-- row security does the narrowing.
GRANT USAGE ON SCHEMA public TO anon, authenticated, service_role;
GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public TO anon, authenticated, service_role;
GRANT USAGE, SELECT ON ALL SEQUENCES IN SCHEMA public TO anon, authenticated, service_role;
ALTER DEFAULT PRIVILEGES IN SCHEMA public GRANT SELECT, INSERT, UPDATE, DELETE ON TABLES TO anon, authenticated, service_role;

ALTER TABLE public.profiles ENABLE ROW LEVEL SECURITY;
ALTER TABLE public.organizations ENABLE ROW LEVEL SECURITY;
ALTER TABLE public.clients ENABLE ROW LEVEL SECURITY;
ALTER TABLE public.projects ENABLE ROW LEVEL SECURITY;
ALTER TABLE public.time_entries ENABLE ROW LEVEL SECURITY;
ALTER TABLE public.notifications ENABLE ROW LEVEL SECURITY;

CREATE POLICY own_profile_read ON public.profiles FOR SELECT TO authenticated USING (id = auth.uid());
CREATE POLICY own_profile_update ON public.profiles FOR UPDATE TO authenticated USING (id = auth.uid()) WITH CHECK (id = auth.uid());

CREATE POLICY own_organizations ON public.organizations FOR ALL TO authenticated
  USING (owner_id = auth.uid()) WITH CHECK (owner_id = auth.uid());

-- Reads the owner without row security of its own, so the policies below stay cheap and never recurse.
CREATE FUNCTION public.owns_organization(org uuid) RETURNS boolean
  LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, public AS $$
  SELECT EXISTS (SELECT 1 FROM public.organizations o WHERE o.id = org AND o.owner_id = auth.uid())
$$;
REVOKE ALL ON FUNCTION public.owns_organization(uuid) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION public.owns_organization(uuid) TO anon, authenticated, service_role;

CREATE POLICY own_clients ON public.clients FOR ALL TO authenticated
  USING (public.owns_organization(org_id)) WITH CHECK (public.owns_organization(org_id));
CREATE POLICY own_projects ON public.projects FOR ALL TO authenticated
  USING (public.owns_organization(org_id)) WITH CHECK (public.owns_organization(org_id));
CREATE POLICY own_notifications ON public.notifications FOR ALL TO authenticated
  USING (public.owns_organization(org_id)) WITH CHECK (public.owns_organization(org_id));

-- An entry may only name a project of its own business.
CREATE POLICY own_time_entries ON public.time_entries FOR ALL TO authenticated
  USING (public.owns_organization(org_id))
  WITH CHECK (
    public.owns_organization(org_id)
    AND (project_id IS NULL OR EXISTS (SELECT 1 FROM public.projects p WHERE p.id = project_id AND p.org_id = time_entries.org_id))
  );
