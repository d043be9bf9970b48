// The window's focus and drag-and-drop events as the shell delivers them.
export interface ShellDragEvent {
  type: 'enter' | 'over' | 'drop' | 'leave';
  paths?: string[];
  position?: { x: number; y: number };
}

export interface DragRecord {
  type: 'enter' | 'drop' | 'leave';
  position?: { x: number; y: number };
  paths?: string[];
}

// Physical pixels to the page's logical ones; on a Mac platform the shell already gives those.
export function toLogical(position: { x: number; y: number }, ratio: number, platform: string): { x: number; y: number } {
  const divisor = platform.startsWith('Mac') ? 1 : ratio || 1;
  return { x: position.x / divisor, y: position.y / divisor };
}
