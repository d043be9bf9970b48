import type { ModuleRef } from '../api/command-client';

export interface ErrorObject {
  code?: string;
  message?: string;
}
export interface ModuleRow {
  module_ref: ModuleRef;
  active: boolean;
  status?: string;
  blocked: ErrorObject | null;
  update_available?: boolean;
  update_version?: string;
  description?: string;
  removable?: boolean;
}
export interface ModuleListPage {
  items: ModuleRow[];
  next_cursor: string | null;
  catalog_error: ErrorObject | null;
  updates_available?: boolean;
}
export interface PlanSummary {
  base_revision: number;
  previous: Record<string, ModuleRef>;
  next: Record<string, ModuleRef>;
  download_bytes: number;
  space: { total_bytes: number };
}
export interface Review {
  token: string;
  plan: PlanSummary;
  active_jobs: number;
}
export interface Progress {
  state: string;
  completed_bytes?: number;
  total_bytes?: number;
}
export interface OperationStatus {
  id: string;
  done: boolean;
  waiting_jobs: boolean;
  progress: Progress | null;
  error: ErrorObject | null;
  next?: Record<string, ModuleRef>;
}
