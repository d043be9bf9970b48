// The panel's texts: Russian, the language of the core's own messages, with English beside it
// for a page set to English. The page keeps the choice in the storage the panel sees and tells
// the panel when it changes.
import { createSignal } from 'solid-js';

export const LOCALE_KEY = 'wordmere.locale';
export const LOCALE_EVENT = 'wordmere:locale-changed';

const EN: Record<string, string> = {
  'Поиск': 'Search',
  'Найти слово': 'Find a word',
  'Очистить': 'Clear',
  'Все словари': 'All dictionaries',
  'Избранное': 'Favourites',
  'Группа': 'Group',
  'Где искать': 'Where to search',
  'Как искать': 'How to search',
  'Всё сразу': 'Everything',
  'Точно': 'Exact',
  'Начало слова': 'Prefix',
  'Полный текст': 'Full text',
  'форма слова': 'word form',
  'начало': 'prefix',
  'точно': 'exact',
  'в тексте': 'in text',
  'Результаты': 'Results',
  'Ничего не найдено': 'Nothing found',
  'в:': 'in:',
  'Ни один словарь не отмечен как избранный.': 'No dictionary is marked as a favourite.',
  'Искать во всех словарях': 'Search all dictionaries',
  'Возможно, вы искали:': 'Did you mean:',
  'Загрузка…': 'Loading…',
  'Назад': 'Back',
  'Вперёд': 'Forward',
  'Закрыть статью': 'Close the article',
  'Статья': 'Article',
  'Воспроизвести': 'Play',
  'Пауза': 'Pause',
  'Выберите статью': 'Choose an article',
  'Несколько статей подходят:': 'Several articles match:',
  'Показаны не все': 'Not all are shown',
  'Словари': 'Dictionaries',
  'Группы': 'Groups',
  'Импортировать…': 'Import…',
  'Перетащите файлы словаря сюда': 'Drop dictionary files here',
  'Отпустите, чтобы импортировать': 'Release to import',
  'Словарей пока нет': 'No dictionaries yet',
  'статей': 'entries',
  'готов': 'ready',
  'индексируется': 'indexing',
  'В избранное': 'Add to favourites',
  'Убрать из избранного': 'Remove from favourites',
  'Изменить': 'Edit',
  'Удалить': 'Remove',
  'Удалить словарь?': 'Remove the dictionary?',
  'Да, удалить': 'Yes, remove',
  'Отмена': 'Cancel',
  'Сохранить': 'Save',
  'Название': 'Title',
  'Описание': 'Description',
  'Пароль архива': 'Archive password',
  'Осталось попыток:': 'Attempts left:',
  'Неверный пароль': 'Wrong password',
  'Открыть': 'Open',
  'Какой словарь импортировать?': 'Which dictionary to import?',
  'На буфере обмена есть словарь:': 'The clipboard holds a dictionary:',
  'Импортировать': 'Import',
  'Не сейчас': 'Not now',
  'Скрыть': 'Dismiss',
  'Новая группа': 'New group',
  'Создать': 'Create',
  'Групп пока нет': 'No groups yet',
  'Добавить словарь': 'Add a dictionary',
  'Убрать из группы': 'Remove from the group',
  'Удалить группу': 'Remove the group',
  'Переименовать': 'Rename',
  'Искать в группе': 'Search in the group',
  'В очереди': 'Queued',
  'Подготовка': 'Preparing',
  'Сборка словаря': 'Building the dictionary',
  'Проверка': 'Checking',
  'Индексирование': 'Indexing',
  'Включение': 'Activating',
  'Готово': 'Done',
  'Отменено': 'Cancelled',
  'Ошибка': 'Failed',
  'Прервано': 'Interrupted',
  'Этот словарь уже есть': 'This dictionary is already here',
  'Этот словарь уже есть в библиотеке:': 'This dictionary is already in the library:',
  'Обновить словарь': 'Update the dictionary',
  'Добавить копию': 'Add a copy',
  'Новое издание словаря?': 'A new edition of a dictionary?',
  'В библиотеке уже есть словарь с этим названием:': 'The library already holds a dictionary of this name:',
  'Это его новое издание?': 'Is this its new edition?',
  'Оставить оба': 'Keep both',
  'Заменить прежний': 'Replace the earlier one',
  'Не удалось заменить словарь': 'Could not replace the dictionary',
  'Статьи новой версии ссылаются на картинки и звуки, которых в ней нет:': 'The new version\'s articles name pictures and sounds it does not hold:',
  'Статьи ссылаются на картинки и звуки, которых нет в словаре:': 'The articles name pictures and sounds the dictionary does not hold:',
  'Чтобы они были, выберите вместе со словарём его архив ресурсов (.files.zip).': 'To have them, choose the dictionary together with its resource archive (.files.zip).',
  'Статьи новой версии ссылаются на картинки и звуки, которых нет в выбранных ресурсах:': 'The new version\'s articles name pictures and sounds that the chosen resources do not hold:',
  'Статьи ссылаются на картинки и звуки, которых нет в выбранных ресурсах:': 'The articles name pictures and sounds that the chosen resources do not hold:',
  'Повторить': 'Retry',
  'Импорт не удался': 'The import failed',
  'Не удалось отменить импорт': 'The import could not be cancelled',
  'Не удалось повторить импорт': 'The import could not be retried',
  'Импорт остановлен: окно было закрыто во время импорта': 'The import stopped: the window was closed while it ran',
  'Этот словарь обновляется только из файла DSL': 'This dictionary is updated only from a DSL file',
  'Этот словарь обновляется только из файла MDX': 'This dictionary is updated only from an MDX file',
  'Обновить из файла…': 'Update from a file…',
  'Экспорт в DSL': 'Export to DSL',
  'Экспорт в MDX/MDD': 'Export to MDX/MDD',
  'Экспорт в DSL…': 'Exporting to DSL…',
  'Экспорт в MDX/MDD…': 'Exporting to MDX/MDD…',
  'Сохранено в': 'Saved in',
  'Экспорт отменён': 'Export cancelled',
  'Экспорт не удался:': 'Export failed:',
  'Папка экспорта:': 'Export folder:',
  'Нет прав на запись в папку экспорта': 'No permission to write into the export folder',
  'В папке экспорта не хватает места': 'Not enough space in the export folder',
  'Папка экспорта недоступна': 'The export folder is not available',
  'Экспорт не удался': 'The export failed',
  'Не удалось выбрать папку': 'The folder could not be chosen',
  'Не удалось отменить экспорт': 'The export could not be cancelled',
  'Не удалось узнать состояние экспорта': 'The export\'s state could not be read',
  'Не удалось начать импорт': 'The import could not be started',
  'Выбрать папку…': 'Choose a folder…',
  'В библиотеке пока нет словарей': 'The library has no dictionaries yet',
  'Добавьте словарь DSL или MDX, чтобы искать в нём слова.': 'Add a DSL or MDX dictionary to look words up in it.',
  'Добавить словарь…': 'Add a dictionary…',
  'Или перетащите файлы словаря в это окно.': 'Or drop dictionary files onto this window.',
};

function storedLocale(): 'ru' | 'en' {
  try {
    return window.localStorage.getItem(LOCALE_KEY) === 'en' ? 'en' : 'ru';
  } catch {
    return 'ru';
  }
}

const [locale, setLocale] = createSignal<'ru' | 'en'>('ru');

export function watchLocale(): () => void {
  setLocale(storedLocale());
  const update = () => setLocale(storedLocale());
  window.addEventListener(LOCALE_EVENT, update);
  return () => window.removeEventListener(LOCALE_EVENT, update);
}

// Reactive: a text read inside the view follows the page's language.
export function t(text: string): string {
  return locale() === 'en' ? (EN[text] ?? text) : text;
}

const STAGES: Record<string, string> = {
  queued: 'В очереди',
  preparing: 'Подготовка',
  building_package: 'Сборка словаря',
  package_verified: 'Проверка',
  package_published: 'Проверка',
  indexing_headwords: 'Индексирование',
  headwords_verified: 'Индексирование',
  activating: 'Включение',
  active_fts_pending: 'Индексирование',
  indexing_fts: 'Индексирование',
  ready: 'Готово',
  cancelled: 'Отменено',
  failed: 'Ошибка',
  interrupted: 'Прервано',
};

export function stageText(stage: string): string {
  return t(STAGES[stage] ?? stage);
}
