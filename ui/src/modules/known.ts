// The names and descriptions of the application's own modules.
export const knownModuleNames: Readonly<Record<string, string>> = {
  'xq.fenowl.reader': 'Читалка',
  'xq.fenowl.import.dsl': 'Импорт DSL',
  'xq.fenowl.import.mdx': 'Импорт MDX',
  'xq.fenowl.converter': 'Конвертер',
  'xq.fenowl.export.mdict': 'Экспорт MDX/MDD',
};
export const knownModuleDescriptions: Readonly<Record<string, string>> = {
  'xq.fenowl.reader': 'Открывает библиотеку, ищет по словарям и показывает словарные статьи.',
  'xq.fenowl.import.dsl': 'Добавляет в библиотеку словари DSL вместе с иллюстрациями и звуком.',
  'xq.fenowl.import.mdx': 'Добавляет в библиотеку словари MDict (MDX) и подключает их ресурсы (MDD).',
  'xq.fenowl.converter': 'Готовит словари DSL и MDX/MDD из исходных файлов или словарей библиотеки.',
  'xq.fenowl.export.mdict': 'Экспортирует словарные статьи и их ресурсы в файлы MDX и MDD.',
};

export function moduleDisplayName(id: string, t: (key: string) => string): string {
  const known = knownModuleNames[id];
  return known ? t(known) : id;
}
